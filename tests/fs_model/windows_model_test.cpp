// The Windows model's rows: what two programs see of each other's opens,
// removals and renames, with every plausible answer where the answer is
// assumed.
#include "tests/fs_model/windows_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fsmodel::Disposition;
using fsmodel::WindowsModel;
using fsmodel::WindowsOptions;

// Plays short scenarios in which numbered actors open, remove and rename files of one model
// folder, and checks the error values and contents each sees. The single test walks the rows of
// the table and hands each row's function a model along with the options it was built from, so an
// expectation can follow the assumed answer instead of fixing one. Actor 9 is used by the helpers
// that make a file and read it back, and both close their handle, since one left open would change
// later sharing answers.
constexpr unsigned kAll = fsmodel::kShareRead | fsmodel::kShareWrite | fsmodel::kShareDelete;
constexpr unsigned kReadWrite = fsmodel::kMayRead | fsmodel::kMayWrite;

// A refused open is recorded as a failure but does not stop the row: the caller goes on with 0,
// which is no handle, as the model numbers them from 4.
std::int64_t openOk(WindowsModel& m, int actor, const char* name, unsigned access, unsigned share,
                    Disposition disposition = Disposition::OpenExisting) {
  const fsmodel::WindowsResult r = m.createFile(actor, name, access, share, disposition);
  EXPECT_TRUE(r.ok()) << name << ": " << r.error;
  return r.value;
}

// The name must be free, as CREATE_NEW refuses an existing one. Sharing nothing is harmless here,
// because the handle is closed before any other actor opens the file.
void makeFile(WindowsModel& m, const char* name, const std::string& bytes) {
  const std::int64_t h = openOk(m, 9, name, kReadWrite, 0, Disposition::CreateNew);
  m.writeFile(9, h, 0, bytes);
  m.closeHandle(9, h);
}

// Shares everything so that it can open beside a handle with write or delete access. At most 1 MiB
// is read back.
std::string contentOf(WindowsModel& m, const char* name) {
  const std::int64_t h = openOk(m, 9, name, fsmodel::kMayRead, kAll);
  std::string bytes;
  m.readFile(9, h, 0, 1 << 20, bytes);
  m.closeHandle(9, h);
  return bytes;
}

struct Row {
  const char* name;
  // The options each run takes: one per plausible assumed answer.
  std::vector<WindowsOptions> options;
  std::function<void(WindowsModel&, const WindowsOptions&)> play;
};

// The assumed answers keep their defaults; only the volume differs between the runs.
WindowsOptions on(fsmodel::Volume volume) {
  WindowsOptions options;
  options.volume = volume;
  return options;
}

// Sets both answers to the same value, so one list serves the MoveFileExW row and the row for the
// rename by handle: one run with 5, one with 32.
std::vector<WindowsOptions> eachMoveOverHeldAnswer() {
  std::vector<WindowsOptions> each;
  for (int answer : {fsmodel::kErrorAccessDenied, fsmodel::kErrorSharingViolation}) {
    WindowsOptions options;
    options.moveOverHeldAnswer = answer;
    options.byHandleOverHeldAnswer = answer;
    each.push_back(options);
  }
  return each;
}

std::vector<WindowsOptions> eachCreatePendingAnswer() {
  std::vector<WindowsOptions> each;
  for (int answer : {fsmodel::kErrorFileExists, fsmodel::kErrorAccessDenied}) {
    WindowsOptions options;
    options.createPendingAnswer = answer;
    each.push_back(options);
  }
  return each;
}

// In a row, `{{}}` is a list of one default option set. An empty list would leave the row
// unplayed.
const std::vector<Row> kRows = {
    {"an open that another handle's sharing refuses answers 32",
     {{}},
     [](WindowsModel& m, const WindowsOptions&) {
       makeFile(m, "image", "old");
       const std::int64_t holder = openOk(m, 1, "image", fsmodel::kMayRead, fsmodel::kShareRead);
       // The opener shares everything, so the refusal comes from the holder, which shares reading
       // but not writing.
       EXPECT_EQ(
           m.createFile(0, "image", fsmodel::kMayWrite, kAll, Disposition::OpenExisting).error,
           fsmodel::kErrorSharingViolation);
       // It shares less than the holder's reading needs.
       EXPECT_EQ(m.createFile(0, "image", fsmodel::kMayRead, 0, Disposition::OpenExisting).error,
                 fsmodel::kErrorSharingViolation);
       EXPECT_TRUE(
           m.createFile(0, "image", fsmodel::kMayRead, kAll, Disposition::OpenExisting).ok());
       // An open for attributes only is checked against no one.
       EXPECT_TRUE(m.createFile(0, "image", 0, 0, Disposition::OpenExisting).ok());
       m.closeHandle(1, holder);
     }},
    {"a removed file that is still open keeps its name until the last close",
     eachCreatePendingAnswer(),
     [](WindowsModel& m, const WindowsOptions& o) {
       makeFile(m, "$$temp$$.$$$", "left over");
       const std::int64_t holder = openOk(m, 1, "$$temp$$.$$$", fsmodel::kMayRead, kAll);
       EXPECT_TRUE(m.deleteFile("$$temp$$.$$$").ok());
       EXPECT_EQ(m.names().count("$$temp$$.$$$"), 1u);
       // The model looks at the pending removal before the disposition, so the answer is the
       // option's and not the usual 80 for an existing file.
       EXPECT_EQ(m.createFile(0, "$$temp$$.$$$", kReadWrite, 0, Disposition::CreateNew).error,
                 o.createPendingAnswer);
       // Opening without creating answers 5 in both runs; the option covers only dispositions that
       // may create.
       EXPECT_EQ(m.createFile(0, "$$temp$$.$$$", fsmodel::kMayRead, kAll, Disposition::OpenExisting)
                     .error,
                 fsmodel::kErrorAccessDenied);
       std::string bytes;
       m.readFile(1, holder, 0, 100, bytes);
       EXPECT_EQ(bytes, "left over");
       // This is the last handle, so closing it carries out the pending removal and frees the name
       // for the CREATE_NEW below.
       m.closeHandle(1, holder);
       EXPECT_EQ(m.names().count("$$temp$$.$$$"), 0u);
       EXPECT_TRUE(m.createFile(0, "$$temp$$.$$$", kReadWrite, 0, Disposition::CreateNew).ok());
     }},
    {"a removal that a holder sharing no delete refuses answers 32",
     {{}},
     [](WindowsModel& m, const WindowsOptions&) {
       makeFile(m, "a", "x");
       const std::int64_t holder = openOk(m, 1, "a", fsmodel::kMayRead, fsmodel::kShareRead);
       EXPECT_EQ(m.deleteFile("a").error, fsmodel::kErrorSharingViolation);
       // The refused removal left no pending mark, so this close keeps the name and the next
       // removal still finds the file.
       m.closeHandle(1, holder);
       EXPECT_TRUE(m.deleteFile("a").ok());
       EXPECT_TRUE(m.names().empty());
     }},
    {"MoveFileExW over a held target answers as assumed, sharing delete or not",
     eachMoveOverHeldAnswer(),
     [](WindowsModel& m, const WindowsOptions& o) {
       makeFile(m, "image", "old");
       makeFile(m, "copy", "new");
       // The move asks only whether the target is held at all, so both share values must give the
       // same answer. The braces make both elements unsigned, which the list's type deduction
       // needs.
       for (unsigned share : {unsigned{fsmodel::kShareRead}, kAll}) {
         const std::int64_t holder = openOk(m, 1, "image", fsmodel::kMayRead, share);
         EXPECT_EQ(m.moveFileEx("copy", "image", true).error, o.moveOverHeldAnswer);
         m.closeHandle(1, holder);
       }
       // The target is free by now, so this 183 comes from the missing replace flag alone.
       EXPECT_EQ(m.moveFileEx("copy", "image", false).error, fsmodel::kErrorAlreadyExists);
       EXPECT_TRUE(m.moveFileEx("copy", "image", true).ok());
       EXPECT_EQ(contentOf(m, "image"), "new");
     }},
    {"the source held by a scanner that shares no delete refuses either rename with 32",
     {{}},
     [](WindowsModel& m, const WindowsOptions&) {
       makeFile(m, "copy", "new");
       const std::int64_t scanner = openOk(m, 1, "copy", fsmodel::kMayRead, fsmodel::kShareRead);
       EXPECT_EQ(m.moveFileEx("copy", "image", true).error, fsmodel::kErrorSharingViolation);
       // A rename by handle needs a handle with DELETE access, so the scanner already stops it at
       // the open.
       EXPECT_EQ(
           m.createFile(0, "copy", fsmodel::kMayDelete, kAll, Disposition::OpenExisting).error,
           fsmodel::kErrorSharingViolation);
       m.closeHandle(1, scanner);
     }},
    {"the rename by handle replaces a target held with delete sharing; else as assumed",
     eachMoveOverHeldAnswer(),
     [](WindowsModel& m, const WindowsOptions& o) {
       makeFile(m, "image", "old");
       makeFile(m, "copy", "new");
       const std::int64_t copy = openOk(m, 0, "copy", fsmodel::kMayDelete, kAll);
       const std::int64_t strict = openOk(m, 1, "image", fsmodel::kMayRead, fsmodel::kShareRead);
       EXPECT_EQ(m.renameByHandle(0, copy, "image", true).error, o.byHandleOverHeldAnswer);
       m.closeHandle(1, strict);
       const std::int64_t sharing = openOk(m, 1, "image", fsmodel::kMayRead, kAll);
       // Without the replace flag an existing target is refused before its sharing is looked at,
       // so even a willing holder does not change the 183.
       EXPECT_EQ(m.renameByHandle(0, copy, "image", false).error, fsmodel::kErrorAlreadyExists);
       EXPECT_TRUE(m.renameByHandle(0, copy, "image", true).ok());
       EXPECT_EQ(contentOf(m, "image"), "new");
       // The holder keeps the old file, which no name leads to.
       std::string bytes;
       m.readFile(1, sharing, 0, 100, bytes);
       EXPECT_EQ(bytes, "old");
       EXPECT_EQ(m.names(), (std::set<std::string>{"image"}));
       // A handle without DELETE access cannot rename.
       const std::int64_t reader = openOk(m, 2, "image", fsmodel::kMayRead, kAll);
       EXPECT_EQ(m.renameByHandle(2, reader, "other", true).error, fsmodel::kErrorAccessDenied);
     }},
    {"file IDs: NTFS keeps a file's through a rename, FAT gives another and reuses freed ones",
     {on(fsmodel::Volume::Ntfs), on(fsmodel::Volume::Fat)},
     [](WindowsModel& m, const WindowsOptions& o) {
       makeFile(m, "a", "a");
       const std::int64_t h = openOk(m, 1, "a", fsmodel::kMayRead, kAll);
       const std::int64_t before = m.fileId(1, h).value;
       EXPECT_TRUE(m.moveFileEx("a", "b", false).ok());
       const std::int64_t after = m.fileId(1, h).value;
       if (o.volume == fsmodel::Volume::Ntfs) {
         EXPECT_EQ(after, before);
       } else {
         // The new ID is taken before the old one is freed, or the file would get its own back:
         // "a" has 1, the rename gives 2 and frees 1, and "c" then takes 1.
         EXPECT_NE(after, before);
         // The ID the rename freed goes to the next new file.
         makeFile(m, "c", "c");
         const std::int64_t c = openOk(m, 2, "c", fsmodel::kMayRead, kAll);
         EXPECT_EQ(m.fileId(2, c).value, before);
       }
     }},
    {"last-write times: 100 ns on NTFS, 2 s steps on FAT",
     {on(fsmodel::Volume::Ntfs), on(fsmodel::Volume::Fat)},
     [](WindowsModel& m, const WindowsOptions& o) {
       const std::int64_t h =
           openOk(m, 0, "a", kReadWrite, fsmodel::kShareRead, Disposition::CreateNew);
       m.advanceClock(15'000'001);  // 1.5 s and 100 ns
       m.writeFile(0, h, 0, "x");
       // The write stamps the clock: on FAT 15'000'001 / 20'000'000 is 0 whole steps, so the time
       // is 0.
       EXPECT_EQ(m.lastWriteTime(0, h).value, o.volume == fsmodel::Volume::Ntfs ? 15'000'001 : 0);
     }},
    {"removal with POSIX semantics (assumed): the name goes at once",
     [] {
       // The lambda is called on the spot, so the row holds its result: one set with a single
       // answer changed.
       WindowsOptions options;
       options.deleteRemovesNameAtOnce = true;
       return std::vector<WindowsOptions>{options};
     }(),
     [](WindowsModel& m, const WindowsOptions&) {
       makeFile(m, "a", "x");
       const std::int64_t holder = openOk(m, 1, "a", fsmodel::kMayRead, kAll);
       EXPECT_TRUE(m.deleteFile("a").ok());
       EXPECT_TRUE(m.names().empty());
       // The new "a" is a separate file, so the old holder's handle plays no part in its sharing
       // check.
       EXPECT_TRUE(m.createFile(0, "a", kReadWrite, 0, Disposition::CreateNew).ok());
       std::string bytes;
       m.readFile(1, holder, 0, 10, bytes);
       EXPECT_EQ(bytes, "x");
     }},
};

TEST(WindowsModel, playsEachRowWithEachPlausibleAnswer) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (const WindowsOptions& options : row.options) {
      SCOPED_TRACE(testing::Message() << "answers " << options.moveOverHeldAnswer << "/"
                                      << options.createPendingAnswer);
      // A new model for each run starts with an empty folder, no handles and the clock at 0, so
      // handles a row leaves open cannot reach the next.
      WindowsModel model(options);
      row.play(model, options);
    }
  }
}

}  // namespace
