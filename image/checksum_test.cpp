#include "image/checksum.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/exception.h"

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

TEST(Checksum, EveryPathAgreesOnEveryLengthAndAlignment) {
  std::mt19937 random(31337);
  std::vector<std::uint8_t> data(5000);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (std::size_t start = 0; start < 17; ++start) {
    for (std::size_t length = 0; length + start <= 700; ++length) {
      const std::uint32_t from = static_cast<std::uint32_t>(random());
      const std::uint32_t want = updateChecksumBytewise(from, data.data() + start, length);
      ASSERT_EQ(updateChecksum(from, data.data() + start, length), want)
          << "start " << start << " length " << length;
      ASSERT_EQ(updateChecksumSliced(from, data.data() + start, length), want);
    }
  }
  EXPECT_EQ(updateChecksum(0, data.data(), data.size()),
            updateChecksumBytewise(0, data.data(), data.size()));
  RecordProperty("carryless_multiply", checksumUsesCarrylessMultiply() ? "yes" : "no");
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

}  // namespace
