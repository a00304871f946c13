/*
 * Runs the checksum functions against real files in folders under the system's temporary one and
 * compares the bytes, the names left behind and the reported outcome. The naming and reading tests
 * walk tables of inputs, while the writing tests fill a ChecksumWrite, call writeChecksumFile and
 * look at both the returned status and the fields it set. Trouble in the middle of a write comes
 * from two places: the imageStillNew callback, and a ReplaceFiles subclass whose flush fails or
 * first runs a callback. The large table needs a fixed order in its loop: the folder's identity is
 * taken before a case may move that folder.
 */
#include "image/checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "base/path_text.h"
#include "files/file.h"
#include "files/folder.h"
#include "files/folder_lock.h"
#include "image/temp_file.h"
#include "tests/image_bytes.h"
#include "tests/scratch_folder.h"

namespace {

// The leading zeros matter to the reader as well: readChecksumFile calls a text of fewer than
// eight digits malformed, so 0xABCD has to come out as "0000ABCD" to be read back.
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
  // In "/fw/rom.old.nb0" the name starts at index 4 and the last dot is at 11, so just that dot
  // becomes "_" and the earlier one stays. A dot that ends the name counts too: "image." gives
  // "image_.crc".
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
  // In "/fw.old/image" the last dot is at index 3 but the name starts at 8, so the dot belongs to
  // the folder and there is no checksum name. The empty path has neither separator nor dot and
  // ends the same way.
  for (std::string image : {"/fw/image", "/fw.old/image", "image", ""}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(checksumNameOf(image), std::nullopt);
    // NoName is returned before anything is opened, so these paths need not exist on the disk.
    EXPECT_EQ(readChecksumFile(image).kind, StoredChecksum::Kind::NoName);
  }
}

TEST(WriteChecksumFile, ReplacesTheWholeFileWithEightCharacters) {
  auto dir = std::filesystem::temp_directory_path() / "velmora_checksum_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string image = (dir / "fw.nb0").string();
  // Longer than the eight new characters on purpose: writing over it in place without cutting it
  // would leave its tail behind.
  std::ofstream(dir / "fw_nb0.crc") << "an older, longer checksum text\r\n";

  files::FolderClaims claims;
  ChecksumWrite how;
  how.claims = &claims;
  how.file = dir / "fw_nb0.crc";
  // With imageStillNew unset the image counts as unchanged, and with folderId unset whatever
  // folder the name leads to is accepted.
  ASSERT_TRUE(writeChecksumFile(0x2DFD2D88, how));
  {
    // Closed before the folder goes: Windows removes no open file.
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    // Stream buffer iterators skip no white space, so a line break written after the digits would
    // show up in the comparison.
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "2DFD2D88");
  }

  // As folderId is unset, the failure to open the folder comes back as it is; with it set, a
  // folder that is not found would be reported as FolderMoved.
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
  // One question in all: the refusal comes before the rename, so the second look after it is not
  // reached, and only a full disk or quota leads to another attempt.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(how.written);
  {
    std::ifstream in(dir / "fw_nb0.crc", std::ios::binary);
    // The earlier checksum file stays although the write failed: a refusal by imageStillNew keeps
    // dropOld from running, since the files beside a foreign image are not this Patch's to remove.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "0000ABCD");
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // A temporary file left by the refused attempt would appear here as a second name.
  EXPECT_EQ(names, std::vector<std::string>{"fw_nb0.crc"});
  std::filesystem::remove_all(dir);
}

// The calls of the checksum file's writing, with the flush of its temporary
// file failing on cue (a disk that the copy filled, until the old image's
// late close frees its blocks) or another program acting at that moment.
class FlushFiles : public ReplaceFiles {
 public:
  // With 1 the second attempt of writeChecksumFile succeeds; with 2 both of its attempts fail.
  int failures = 0;  // the first flushes that fail
  FileError failure = FileError::DiskFull;
  std::function<void()> atFlush;  // before the first flush

  files::Status sync(files::OutputFile& out) override {
    // Runs before the counter moves on, so a retry does not trigger it again. By then the
    // temporary file is made and written but not yet renamed.
    if (atFlush && flushes_ == 0) atFlush();
    if (flushes_++ < failures) return files::Status::failure(failure, 28);
    return ReplaceFiles::sync(out);
  }

 private:
  int flushes_ = 0;
};

// The names in `folder`, sorted; none where there is no such folder.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Iterating over a folder that is not there would throw, and the cases that move the folder away
  // leave none under its name.
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(textFromPath(entry.path().filename()));
  // The order of directory iteration is unspecified, and the callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Where the new checksum file cannot be written, no earlier one is left
// beside the new image unsaid, and nothing of the attempt is left at all:
// a disk that the copy filled is waited for once, a folder moved meanwhile
// is said as such and cleaned up through the folder, wherever it went.
TEST(WriteChecksumFile, NeverLeavesAnOlderChecksumFileOrATemporaryOneUnsaid) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX: the checksum file's folder is held through its descriptor; on Windows "
                  "it is reached by its path, and a file with the read-only flag is kept";
#endif
  ScratchFolder scratch("velmora_checksum_left");
  const std::filesystem::path dir = scratch.path() / "fw";
  const std::filesystem::path moved = scratch.path() / "fw.moved";
  const Bytes older = {'0', '0', '0', '0', 'A', 'B', 'C', 'D'};
  const Bytes newer = {'2', 'D', 'F', 'D', '2', 'D', '8', '8'};
  struct Case {
    const char* name;
    bool older = true;             // an earlier checksum file stands there
    std::function<void()> before;  // before the writing starts
    int failures = 0;
    FileError failure = FileError::DiskFull;
    std::function<void()> atFlush;
    bool imageReplaced = false;    // the image's name holds another file
    std::optional<FileError> why;  // unset: written
    // How often writeChecksumFile is expected to call freeSpace: at most once, between its two
    // attempts.
    int waits = 0;
    OldChecksum old = OldChecksum::None;
    std::vector<std::string> left;         // in the folder afterwards
    std::vector<std::string> leftMoved{};  // in the moved folder
    bool throughLink = false;              // the folder named through a link to it
  };
#ifndef _WIN32
  const auto move = [&] { std::filesystem::rename(dir, moved); };
#endif
  // "The disk stays full" shows the whole path: attempt 0 fails at the flush, freeSpace is called,
  // attempt 1 fails too and ends the loop, and dropOld removes the earlier file, hence one wait,
  // Removed and an empty folder. InputOutput is no matter of room, so its first failure ends the
  // loop with no wait, though two failures are set.
  const Case cases[] = {
      {"the disk is full until the late closes end",
       true,
       {},
       1,
       FileError::DiskFull,
       {},
       false,
       std::nullopt,
       1,
       OldChecksum::None,
       {"fw_nb0.crc"}},
      {"the disk stays full",
       true,
       {},
       2,
       FileError::DiskFull,
       {},
       false,
       FileError::DiskFull,
       1,
       OldChecksum::Removed,
       {}},
      {"the quota stays exceeded, and there was no checksum file",
       false,
       {},
       2,
       FileError::QuotaExceeded,
       {},
       false,
       FileError::QuotaExceeded,
       1,
       OldChecksum::None,
       {}},
      {"an error that waiting cannot mend",
       true,
       {},
       2,
       FileError::InputOutput,
       {},
       false,
       FileError::InputOutput,
       0,
       OldChecksum::Removed,
       {}},
      {"the image's name holds another file",
       true,
       {},
       0,
       FileError::DiskFull,
       {},
       true,
       FileError::ImageReplacedMeanwhile,
       0,
       OldChecksum::None,
       {"fw_nb0.crc"}},
      {"a checksum file made read-only meanwhile",
       true,
       [&] {
         // Runs before writeChecksumFile, which then refuses before it makes a temporary file and
         // reports the earlier one as Left.
         std::filesystem::permissions(dir / "fw_nb0.crc", std::filesystem::perms::owner_read);
       },
       0,
       FileError::DiskFull,
       {},
       false,
       FileError::ReadOnlyFile,
       0,
       OldChecksum::Left,
       {"fw_nb0.crc"}},
#ifndef _WIN32
      {"the folder named through a link to it",
       true,
       {},
       0,
       FileError::DiskFull,
       {},
       false,
       std::nullopt,
       0,
       OldChecksum::None,
       {"fw_nb0.crc"},
       {},
       true},
      // Windows moves no folder while a file in it is open.
      {"the folder is moved while the checksum file is written",
       true,
       {},
       0,
       FileError::DiskFull,
       move,
       false,
       FileError::FolderMoved,
       0,
       OldChecksum::Removed,
       {},
       {}},
      {"the folder is moved and another made under its name",
       true,
       {},
       0,
       FileError::DiskFull,
       [&] {
         // The temporary file and the earlier checksum file now lie in the moved folder, and the
         // name leads to a new, empty one. Both files must be removed through the folder held
         // open, so both listings are expected to be empty.
         move();
         std::filesystem::create_directory(dir);
       },
       false,
       FileError::FolderMoved,
       0,
       OldChecksum::Removed,
       {},
       {}},
      {"the folder is moved before the writing starts",
       true,
       [&] {
         // Here the folder opened by name already differs from folderId, so the write ends before
         // it claims the folder or looks for an earlier file. That file therefore stays in the
         // moved folder, and `old` remains None.
         move();
         std::filesystem::create_directory(dir);
       },
       0,
       FileError::DiskFull,
       {},
       false,
       FileError::FolderMoved,
       0,
       OldChecksum::None,
       {},
       {"fw_nb0.crc"}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch.reset();
    std::filesystem::create_directory(dir);
    if (c.older) writeFile(dir / "fw_nb0.crc", older);
    files::OpenFolder folder;
    files::FileId id;
    // Taken before c.before runs, since folderId stands for the folder as it was before anything
    // was touched. Taken later, it would match the replacement folder and hide the move.
    ASSERT_TRUE(folder.open(dir) && folder.identity(id));
    if (c.before) c.before();
    // A new object for each case, so that its count of flushes starts at zero.
    FlushFiles files;
    files.failures = c.failures;
    files.failure = c.failure;
    files.atFlush = c.atFlush;
    files::FolderClaims claims;
    ChecksumWrite how;
    how.claims = &claims;
    how.files = &files;
    how.file = dir / "fw_nb0.crc";
#ifndef _WIN32
    if (c.throughLink) {
      std::filesystem::create_directory_symlink(dir, scratch.path() / "link");
      // folderId still holds the identity of the folder itself: identities are compared, not
      // paths, so a link to the folder does not count as a move.
      how.file = scratch.path() / "link" / "fw_nb0.crc";
    }
#endif
    how.folderId = id;
    int waits = 0;
    // Takes the place of the default waitForLateCloses, so the test counts the calls and waits for
    // nothing.
    how.freeSpace = [&] { ++waits; };
    how.imageStillNew = [&] {
      return c.imageReplaced ? files::Status::failure(FileError::ImageReplacedMeanwhile)
                             : files::Status::success();
    };
    const files::Status status = writeChecksumFile(0x2DFD2D88, how);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(how.old, c.old);
    EXPECT_EQ(how.leftOver, "");
    if (!c.why) {
      EXPECT_TRUE(status) << status.reason();
      EXPECT_TRUE(how.written);
      EXPECT_EQ(readFile(dir / "fw_nb0.crc"), newer);
    } else {
      ASSERT_FALSE(status);
      EXPECT_FALSE(how.written);
      EXPECT_EQ(status.failure().kind, *c.why) << status.reason();
      if (*c.why == FileError::FolderMoved) {
        // The message names the folder by the path it was given, not by where it lies now.
        EXPECT_EQ(status.reason(), "папка " + folderForMessage(dir) +
                                       " перемещена или переименована во время изменения");
      }
    }
    // Where a write failed, a checksum file still under the name must be the earlier one, byte for
    // byte.
    if (std::filesystem::exists(dir / "fw_nb0.crc") && c.why) {
      EXPECT_EQ(readFile(dir / "fw_nb0.crc"), older);
    }
    EXPECT_EQ(namesIn(dir), c.left);
    if (std::filesystem::exists(moved)) {
      EXPECT_EQ(namesIn(moved), c.leftMoved);
    }
  }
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
  // A malformed text leaves `value` at 0, even where its first eight digits could be read. Nine
  // digits fail because the ninth byte is not LF, and two LF because ten bytes must end in CR LF.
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
      // Binary, as text mode on Windows would turn LF into CR LF and test other bytes than the
      // table says. The block closes the stream, so the content is on file before it is read back.
      std::ofstream out(dir / "fw_nb0.crc", std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    const StoredChecksum stored = readChecksumFile(image);
    EXPECT_EQ(stored.kind, c.kind);
    EXPECT_EQ(stored.value, c.value);
  }
  std::filesystem::remove(dir / "fw_nb0.crc");
  EXPECT_EQ(readChecksumFile(image).kind, StoredChecksum::Kind::Missing);
  // A folder under the checksum file's name is there but cannot be read as a file, so it must
  // count as Unreadable with a cause, not as Missing.
  std::filesystem::create_directory(dir / "fw_nb0.crc");
  const StoredChecksum folder = readChecksumFile(image);
  EXPECT_EQ(folder.kind, StoredChecksum::Kind::Unreadable);
  EXPECT_TRUE(folder.cause);
  std::filesystem::remove_all(dir);
}

}  // namespace
