#include "image/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "base/exception.h"
#include "files/file_io.h"

namespace {

std::uint32_t crcOf(std::string_view s) {
  return updateChecksum(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(Checksum, MatchesTheCheckValues) {
  EXPECT_EQ(crcOf("123456789"), 0x2DFD2D88u);
  EXPECT_EQ(crcOf("abc"), 0xCA6598D0u);
  EXPECT_EQ(crcOf(""), 0u);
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
    std::size_t cut = random() % data.size();
    std::uint32_t split = updateChecksum(0, data.data(), cut);
    split = updateChecksum(split, data.data() + cut, data.size() - cut);
    ASSERT_EQ(split, whole) << "cut at " << cut;
  }
}

// Every path this processor has, each forced: every length up to past the
// widest fold's step and the lengths at which a narrower fold takes over,
// at every alignment, from any starting value; a large buffer and the check
// value. A path the processor lacks is skipped, with its reason.
class ChecksumPathTest : public testing::TestWithParam<ChecksumPath> {};

TEST_P(ChecksumPathTest, AgreesWithTheByteRuleOnEveryLengthAndAlignment) {
  const ChecksumPath path = GetParam();
  if (!checksumPathAvailable(path))
    GTEST_SKIP() << checksumPathName(path) << ": this processor lacks it";
  std::printf("[   PATH   ] %s\n", checksumPathName(path));
  std::mt19937 random(31337);
  std::vector<std::uint8_t> data(1 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  auto by = [&](std::uint32_t from, std::size_t start, std::size_t length) {
    return updateChecksumBy(path, from, data.data() + start, length);
  };
  for (std::size_t start = 0; start < 65; ++start) {
    for (std::size_t length = 0; length + start <= 1100; ++length) {
      const std::uint32_t from = static_cast<std::uint32_t>(random());
      ASSERT_EQ(by(from, start, length), updateChecksumBytewise(from, data.data() + start, length))
          << "start " << start << " length " << length;
    }
  }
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
                           std::string name = checksumPathName(info.param);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(Checksum, TakesTheWidestPathAvailable) {
  const ChecksumPath best = bestChecksumPath();
  EXPECT_TRUE(checksumPathAvailable(best));
  for (ChecksumPath wider = ChecksumPath::Clmul512; wider != best;
       wider = static_cast<ChecksumPath>(static_cast<int>(wider) - 1))
    EXPECT_FALSE(checksumPathAvailable(wider)) << checksumPathName(wider);
  RecordProperty("checksum_path", checksumPathName(best));
  std::printf("[   PATH   ] updateChecksum takes %s\n", checksumPathName(best));
}

TEST(Checksum, FormatsEightCapitalDigits) {
  EXPECT_EQ(formatChecksum(0), "00000000");
  EXPECT_EQ(formatChecksum(0xABCD), "0000ABCD");
  EXPECT_EQ(formatChecksum(0xCA6598D0), "CA6598D0");
  EXPECT_EQ(formatChecksum(0xFFFFFFFF), "FFFFFFFF");
}

TEST(ChecksumFileName, ReplacesTheLastDotOfTheFileName) {
  struct Case {
    std::string image, crc;
  };
  const Case cases[] = {
      {"/fw/image.nb0", "/fw/image_nb0.crc"}, {"/fw/rom.old.nb0", "/fw/rom.old_nb0.crc"},
      {"/fw/image.", "/fw/image_.crc"},       {"/fw.old/image.nb0", "/fw.old/image_nb0.crc"},
      {"image.nb0", "image_nb0.crc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    EXPECT_EQ(checksumFileName(c.image), c.crc);
  }
}

TEST(ChecksumFileName, RefusesAFileNameWithoutADot) {
  for (std::string image : {"/fw/image", "/fw.old/image", "image", ""}) {
    SCOPED_TRACE(image);
    EXPECT_THROW(checksumFileName(image), Exception);
  }
}

TEST(WriteChecksumFile, ReplacesTheWholeFileWithEightCharacters) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_checksum_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.nb0").string();
  std::ofstream(dir / "fw_nb0.crc") << "an older, longer checksum text\r\n";

  ASSERT_TRUE(writeChecksumFile(image, 0x2DFD2D88));
  {
    // Closed before the folder goes: Windows removes no open file.
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "2DFD2D88");
  }

  fileio::Status missing = writeChecksumFile((dir / "no-such-folder" / "fw.nb0").string(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.reason(), "файл или папка не найдены");
  std::filesystem::remove_all(dir);
}

// Between the image's rename and the checksum file's, another program may
// put a file under the image's name: a checksum file written then would
// vouch for bytes it was not computed from.
TEST(WriteChecksumFile, WritesNothingWhenTheImagesNameNoLongerHoldsTheNewImage) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_checksum_guard_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.nb0").string();
  std::ofstream(dir / "fw.nb0") << "the new image";
  std::ofstream(dir / "other.nb0") << "another program's file";
  std::ofstream(dir / "fw_nb0.crc") << "0000ABCD";
  const std::optional<fileio::FileId> newImage = fileio::entryId(dir / "fw.nb0");
  std::filesystem::rename(dir / "other.nb0", dir / "fw.nb0");

  fileio::FolderClaims claims;
  ChecksumWrite how;
  how.claims = &claims;
  how.newImage = newImage;
  const fileio::Status status = writeChecksumFile(image, 0x2DFD2D88, how);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), "прошивку тем временем заменил другой файл");
  EXPECT_FALSE(how.written);
  {
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "0000ABCD");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "$$temp$$.$$$"));
  std::filesystem::remove_all(dir);
}

// The checksum file as velmora-cli check reads it: exactly eight hexadecimal
// digits, either case, and at most one line break after them.
TEST(ReadChecksumFile, TakesEightDigitsAndOneLineBreakAtTheMost) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_read_checksum_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.nb0").string();
  struct Case {
    const char* name;
    std::string content;
    StoredChecksum::Kind kind;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"capitals", "2DFD2D88", StoredChecksum::Kind::Found, 0x2DFD2D88},
      {"small letters, LF", "2dfd2d88\n", StoredChecksum::Kind::Found, 0x2DFD2D88},
      {"CR LF", "0000ABCD\r\n", StoredChecksum::Kind::Found, 0xABCD},
      {"seven digits", "2DFD2D8", StoredChecksum::Kind::Malformed, 0},
      {"nine digits", "2DFD2D880", StoredChecksum::Kind::Malformed, 0},
      {"two line breaks", "2DFD2D88\n\n", StoredChecksum::Kind::Malformed, 0},
      {"a space after", "2DFD2D88 ", StoredChecksum::Kind::Malformed, 0},
      {"not hexadecimal", "2DFD2D8G", StoredChecksum::Kind::Malformed, 0},
      {"empty", "", StoredChecksum::Kind::Malformed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(dir / "fw_nb0.crc", std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    const StoredChecksum stored = readChecksumFile(image);
    EXPECT_EQ(stored.kind, c.kind);
    EXPECT_EQ(stored.value, c.value);
  }
  std::filesystem::remove(dir / "fw_nb0.crc");
  EXPECT_EQ(readChecksumFile(image).kind, StoredChecksum::Kind::Missing);
  std::filesystem::create_directory(dir / "fw_nb0.crc");
  const StoredChecksum folder = readChecksumFile(image);
  EXPECT_EQ(folder.kind, StoredChecksum::Kind::Unreadable);
  EXPECT_TRUE(folder.cause);
  std::filesystem::remove_all(dir);
}

}  // namespace
