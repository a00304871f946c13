#include "app/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// An example as the package installs it: three files nobody may write.
void makeExample(const fs::path& folder) {
  fs::create_directories(folder);
  writeFile(folder / "fwtypes.cfg", "WM5 -> $10\n");
  writeFile(folder / "ppsize.cfg", "2 MB -> $2\n");
  writeFile(folder / "demo.nb0", std::string("\0\1\2\3", 4));
#ifndef _WIN32
  // (Windows would refuse to remove the scratch folder's read-only files.)
  for (const char* name : {"fwtypes.cfg", "ppsize.cfg", "demo.nb0"})
    fs::permissions(folder / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
}

}  // namespace

TEST(Launcher, theImagesFolderIsTakenExactlyAsNamed) {
  struct Case {
    std::string file, folder;
  } cases[] = {
      {"/home/u/fw/img.nb0", "/home/u/fw"},
      // A folder whose name ends in a line break is that folder, not /home/u/fw.
      {"/home/u/fw\n/img.nb0", "/home/u/fw\n"},
      {"/home/u/fw \n\n/img.nb0", "/home/u/fw \n\n"},
      {"/img.nb0", "/"},
      {"img.nb0", "."},
      {"fw/img.nb0", "fw"},
      {"-fw/img.nb0", "-fw"},
#ifdef _WIN32
      {"C:\\fw\\img.nb0", "C:\\fw"},
      {"C:\\img.nb0", "C:\\"},
      {"\\\\server\\share\\fw\\img.nb0", "\\\\server\\share\\fw"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::folderOfFile(c.file), c.folder) << c.file;
}

#ifndef _WIN32
TEST(Launcher, theUsersDataFolderFollowsTheXdgRule) {
  struct Case {
    const char* xdg;
    const char* home;
    fs::path expected;
  } cases[] = {
      {"/data", "/home/u", "/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"data", "/home/u", "/home/u/.local/share"},  // a relative one is ignored
      {nullptr, nullptr, ""},
      {nullptr, "u", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(launcher::userDataFolder(c.xdg, c.home), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}
#endif

TEST(Launcher, theUsersCopyOfTheExampleIsMadeOnceAndNeverOverwritten) {
  ScratchFolder scratch("Launcher");
  makeExample(scratch.path() / "example");
  const fs::path copy = scratch.path() / "home/.local/share/velmora/example";
  fs::path where;

  ASSERT_TRUE(launcher::makeOwnCopy(scratch.path() / "example", copy, where)) << where;
  for (const char* name : {"fwtypes.cfg", "ppsize.cfg", "demo.nb0"})
    EXPECT_EQ(contentOf(copy / name), contentOf(scratch.path() / "example" / name)) << name;
  EXPECT_TRUE(launcher::holdsConfiguration(copy));
  // The user's own: the demo image can be patched there.
  EXPECT_NE(fs::status(copy / "demo.nb0").permissions() & fs::perms::owner_write, fs::perms::none);
  // Nothing else beside it: no staging folder left.
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

  // What the user changed there stays, also when the example changes.
  writeFile(copy / "demo.nb0", "patched");
  fs::permissions(scratch.path() / "example" / "ppsize.cfg", fs::perms::owner_write,
                  fs::perm_options::add);
  writeFile(scratch.path() / "example" / "ppsize.cfg", "4 MB -> $4\n");
  ASSERT_TRUE(launcher::makeOwnCopy(scratch.path() / "example", copy, where));
  EXPECT_EQ(contentOf(copy / "demo.nb0"), "patched");
  EXPECT_EQ(contentOf(copy / "ppsize.cfg"), "2 MB -> $2\n");
}

TEST(Launcher, aCopyThatFailsLeavesNothingHalfThere) {
  ScratchFolder scratch("Launcher");
  makeExample(scratch.path() / "example");
  fs::remove(scratch.path() / "example" / "demo.nb0");
  const fs::path copy = scratch.path() / "share/velmora/example";
  fs::path where;

  const fileio::Status s = launcher::makeOwnCopy(scratch.path() / "example", copy, where);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.failure().kind, FileError::NotFound);
  EXPECT_EQ(where, scratch.path() / "example" / "demo.nb0");
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(fs::is_empty(copy.parent_path()));
}

TEST(Launcher, aFileWhereTheCopyBelongsIsNotReplaced) {
  ScratchFolder scratch("Launcher");
  makeExample(scratch.path() / "example");
  fs::create_directories(scratch.path() / "share/velmora");
  const fs::path copy = scratch.path() / "share/velmora/example";
  writeFile(copy, "mine");
  fs::path where;

  EXPECT_FALSE(launcher::makeOwnCopy(scratch.path() / "example", copy, where));
  EXPECT_EQ(contentOf(copy), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}
