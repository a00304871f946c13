/*
 * Pins updateChecksum to known values, then holds the faster ways of computing it to
 * updateChecksumBytewise, which serves as the reference. The register passes from call to call
 * with no separate start or finish step, so data fed in pieces can be compared with a single pass.
 * Random data comes from fixed seeds, so a failure repeats on the next run. The parameterised
 * suite forces one ChecksumPath at a time through updateChecksumBy, and the last test checks the
 * choice that bestChecksumPath makes.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

std::uint32_t crcOf(std::string_view s) {
  return updateChecksum(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(Checksum, MatchesTheCheckValues) {
  EXPECT_EQ(crcOf("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(crcOf("abc"), 0xCA6598D0u);
  EXPECT_EQ(crcOf(""), 0u);
  // From register 0, zero bytes leave the register at 0, however many there are. The temporary
  // string lives until the whole expression ends, so the view crcOf takes stays valid during the
  // call.
  EXPECT_EQ(crcOf(std::string(10000, '\0')), 0u);
}

TEST(Checksum, FastPathAgreesWithTheByteRuleOnAnySplit) {
  std::mt19937 random(20261215);
  std::vector<std::uint8_t> data(10000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const std::uint32_t whole = updateChecksumBytewise(0, data.data(), data.size());
  EXPECT_EQ(updateChecksum(0, data.data(), data.size()), whole);

  // The patcher's own feed: 4096, 4096, 1808.
  std::uint32_t c = updateChecksum(0, data.data(), 4096);
  c = updateChecksum(c, data.data() + 4096, 4096);
  c = updateChecksum(c, data.data() + 8192, 1808);
  EXPECT_EQ(c, whole);

  for (int round = 0; round < 200; ++round) {
    // The cut falls between 0 and 9999: a cut at 0 feeds an empty first piece, which must hand the
    // register on unchanged, while the second piece has at least one byte.
    std::size_t cut = random() % data.size();
    std::uint32_t split = updateChecksum(0, data.data(), cut);
    split = updateChecksum(split, data.data() + cut, data.size() - cut);
    ASSERT_EQ(split, whole) << "cut at " << cut;
  }
}

// Zero bytes taken arithmetically agree with zero bytes fed, from any
// register, for lengths around every power of two a hole may have.
TEST(Checksum, ZerosTakenArithmeticallyAgreeWithZerosFed) {
  std::mt19937 random(20261216);
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  for (const std::uint64_t count : {0ULL, 1ULL, 2ULL, 3ULL, 7ULL, 8ULL, 255ULL, 256ULL, 4095ULL,
                                    4096ULL, 65537ULL, 1000000ULL, 1048576ULL}) {
    for (int round = 0; round < 4; ++round) {
      // Register 0 stays 0 under zero bytes, so round 0 alone would pass even if the count were
      // ignored; the three random registers make the count matter.
      const std::uint32_t start = round == 0 ? 0 : static_cast<std::uint32_t>(random());
      const std::uint32_t fed =
          updateChecksumBytewise(start, zeros.data(), static_cast<std::size_t>(count));
      ASSERT_EQ(extendChecksumWithZeros(start, count), fed) << count << " zeros from " << start;
    }
  }
  // Past 4 GiB, where a 32-bit count would wrap: two halves make the whole.
  const std::uint64_t big = (1ULL << 32) + 12345;
  // The halves are 2147489820 and 2147489821 zeros, each small enough for 32 bits, so the left
  // side stays right even where the full count of 4294979641 would be cut short.
  EXPECT_EQ(extendChecksumWithZeros(extendChecksumWithZeros(0xDEADBEEF, big / 2), big - big / 2),
            extendChecksumWithZeros(0xDEADBEEF, big));
  // A count truncated to 32 bits would turn 2^32 + 12345 into 12345 and make these two equal.
  EXPECT_NE(extendChecksumWithZeros(0xDEADBEEF, big), extendChecksumWithZeros(0xDEADBEEF, 12345));
}

// Every path this processor has, each forced: every length up to past the
// widest fold's step and the lengths at which a narrower fold takes over,
// at every alignment, from any starting value; a large buffer and the check
// value. A path the processor lacks is skipped, with its reason.
class ChecksumPathTest : public testing::TestWithParam<ChecksumPath> {};

TEST_P(ChecksumPathTest, AgreesWithTheByteRuleOnEveryLengthAndAlignment) {
  const ChecksumPath path = GetParam();
  // Must come before the first updateChecksumBy call, since a forced path uses instructions the
  // processor may not have. GTEST_SKIP returns from the test body.
  if (!checksumPathAvailable(path))
    GTEST_SKIP() << checksumPathName(path) << ": this processor lacks it";
  std::printf("[   PATH   ] %s\n", checksumPathName(path));
  std::mt19937 random(31337);
  std::vector<std::uint8_t> data(1 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  auto by = [&](std::uint32_t from, std::size_t start, std::size_t length) {
    return updateChecksumBy(path, from, data.data() + start, length);
  };
  // Starts 0 to 64 cover each offset within a 64-byte block and the first of the next. Lengths run
  // from 0 to 1100 at start 0 and to 1036 at start 64.
  for (std::size_t start = 0; start < 65; ++start) {
    for (std::size_t length = 0; length + start <= 1100; ++length) {
      const std::uint32_t from = static_cast<std::uint32_t>(random());
      ASSERT_EQ(by(from, start, length), updateChecksumBytewise(from, data.data() + start, length))
          << "start " << start << " length " << length;
    }
  }
  // These begin at offset 3, so the long runs are misaligned too; the last, 1048573 bytes, ends
  // exactly at the buffer's end.
  for (std::size_t length : {std::size_t{4096}, std::size_t{65536} + 48, data.size() - 3}) {
    EXPECT_EQ(by(0, 3, length), updateChecksumBytewise(0, data.data() + 3, length)) << length;
  }
  const std::string check = "123456789";
  EXPECT_EQ(updateChecksumBy(path, 0, reinterpret_cast<const std::uint8_t*>(check.data()), 9),
            0x2DFD2D88u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ChecksumPathTest,
                         testing::Values(ChecksumPath::Sliced, ChecksumPath::Clmul128,
                                         ChecksumPath::Clmul256, ChecksumPath::Clmul512),
                         [](const testing::TestParamInfo<ChecksumPath>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name, so the dashes of the path's printed name are
                           // replaced.
                           std::string name = checksumPathName(info.param);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(Checksum, TakesTheWidestPathAvailable) {
  const ChecksumPath best = bestChecksumPath();
  EXPECT_TRUE(checksumPathAvailable(best));
  // Steps down from the widest path by subtracting 1, which relies on the enumerators running from
  // narrow to wide without gaps. If the best is Clmul128, Clmul512 and Clmul256 must both be
  // unavailable; if it is Clmul512, the body does not run.
  for (ChecksumPath wider = ChecksumPath::Clmul512; wider != best;
       wider = static_cast<ChecksumPath>(static_cast<int>(wider) - 1))
    EXPECT_FALSE(checksumPathAvailable(wider)) << checksumPathName(wider);
  RecordProperty("checksum_path", checksumPathName(best));
  std::printf("[   PATH   ] updateChecksum takes %s\n", checksumPathName(best));
}

}  // namespace
