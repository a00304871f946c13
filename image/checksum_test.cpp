#include "image/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "files/file.h"
#include "files/folder_lock.h"

namespace {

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
    EXPECT_EQ(checksumNameOf(c.image), c.crc);
  }
}

TEST(ChecksumFileName, NoneForAFileNameWithoutADot) {
  for (std::string image : {"/fw/image", "/fw.old/image", "image", ""}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(checksumNameOf(image), std::nullopt);
    EXPECT_EQ(readChecksumFile(image).kind, StoredChecksum::Kind::NoName);
  }
}

TEST(WriteChecksumFile, ReplacesTheWholeFileWithEightCharacters) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_checksum_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.nb0").string();
  std::ofstream(dir / "fw_nb0.crc") << "an older, longer checksum text\r\n";

  files::FolderClaims claims;
  ChecksumWrite how;
  how.claims = &claims;
  how.file = dir / "fw_nb0.crc";
  ASSERT_TRUE(writeChecksumFile(0x2DFD2D88, how));
  {
    // Closed before the folder goes: Windows removes no open file.
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "2DFD2D88");
  }

  how.file = dir / "no-such-folder" / "fw_nb0.crc";
  files::Status missing = writeChecksumFile(1, how);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.reason(), "файл или папка не найдены");
  std::filesystem::remove_all(dir);
}

// Between the image's rename and the checksum file's, another program may
// put a file under the image's name: the Patch's check says so right before
// the rename, and then nothing is written and no temporary file is left.
TEST(WriteChecksumFile, WritesNothingWhenTheImageIsNoLongerTheNewOne) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_checksum_guard_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "fw_nb0.crc") << "0000ABCD";

  files::FolderClaims claims;
  ChecksumWrite how;
  how.claims = &claims;
  how.file = dir / "fw_nb0.crc";
  int asked = 0;
  how.imageStillNew = [&] {
    ++asked;
    return files::Status::failure(FileError::ImageReplacedMeanwhile);
  };
  const files::Status status = writeChecksumFile(0x2DFD2D88, how);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.reason(), "прошивку тем временем заменил другой файл");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(how.written);
  {
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "0000ABCD");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"fw_nb0.crc"});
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
