#include <gtest/gtest.h>

#include "files/file.h"
#include "files/file_check.h"
#include "files/kernel_copy.h"
#include "files/lease.h"
#include "files/process.h"

#ifdef _WIN32
#include "files/win32_calls.h"
#else
#include <fcntl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/missing_capability.h"
#ifndef _WIN32
#include "tests/other_writer.h"
#endif
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Positions past 32 bits, in a sparse file: an offset cast to 32 bits
// anywhere on the way would land 4 GiB early.
TEST(FileIo, ReadsAndWritesPast4GiB) {
  ScratchFolder scratch("velmora_file_io");
  const std::uint64_t at = (std::uint64_t{1} << 32) + 1;
  const std::uint8_t bytes[3] = {0xA1, 0xB2, 0xC3};
  files::OutputFile out;
  ASSERT_TRUE(out.createFresh("big.bin"));
  ASSERT_TRUE(out.writeAt(at, bytes, sizeof bytes));
  std::uint64_t size = 0;
  ASSERT_TRUE(out.size(size));
  EXPECT_EQ(size, at + sizeof bytes);
  std::uint8_t back[4] = {};
  std::size_t got = 0;
  ASSERT_TRUE(out.readAt(at - 1, back, sizeof back, got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 4),
            (std::vector<std::uint8_t>{0, 0xA1, 0xB2, 0xC3}));
  ASSERT_TRUE(out.close());

  files::InputFile in;
  ASSERT_TRUE(in.open("big.bin"));
  std::uint8_t again[8] = {};
  ASSERT_TRUE(in.readAt(at, again, sizeof again, got));
  EXPECT_EQ(got, 3u);  // fewer only at the end
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + 3),
            (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}));
  ASSERT_TRUE(in.readAt(1, again, 1, got));
  EXPECT_EQ(again[0], 0);  // not the byte at 2^32 + 1
  in.close();
  fs::remove("big.bin");
}

#ifndef _WIN32
int leased = -1;

// A file server that holds a lease on the image (Samba with kernel oplocks)
// makes an open wait until it gives the lease up: the image opens then,
// instead of failing at once with EWOULDBLOCK.
TEST(FileIo, AnImageThatHoldsALeaseOpensOnceTheLeaseIsBroken) {
  ScratchFolder scratch("velmora_file_io");
  std::ofstream("fw.nb0") << "image";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The holder: takes a write lease, gives it up when told to break it.
    struct sigaction onBreak {};
    onBreak.sa_handler = [](int) {
      ::fcntl(leased, F_SETLEASE, F_UNLCK);
      ::_exit(0);
    };
    ::sigaction(SIGIO, &onBreak, nullptr);
    leased = ::open("fw.nb0", O_RDONLY);
    const char answer = ::fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1 || answer == 'n') ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 'n';
  const bool told = ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (!told || answer != 'y') {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    VELMORA_MISSING("no lease to be had on this file system");
  }
  files::InputFile image;
  const files::Status opened = image.open("fw.nb0");
  EXPECT_TRUE(opened) << opened.reason();
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string contentOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens fw.nb0 into `file` and takes a lease on it.
files::LeaseTaken leaseOn(files::ReadLease& lease, files::InputFile& file,
                          std::function<void()> onBreak = {}) {
  if (!file.open("fw.nb0")) return files::LeaseTaken::NotHere;
  return lease.take(file, std::move(onBreak));
}

constexpr const char* kNoLease = "no lease to be had here (not root, or leases switched off)";

TEST(ReadLease, IsRefusedWhileAnotherProgramHasTheFileOpenForWriting) {
  ScratchFolder scratch("velmora_lease");
  std::ofstream("fw.nb0") << "image";
  OtherWriter writer("fw.nb0", 0, "their", OtherWriter::Start::OpenThenWaitForWord);
  ASSERT_EQ(writer.said(), 'o');
  files::InputFile file;
  ASSERT_TRUE(file.open("fw.nb0"));
  files::ReadLease lease;
  EXPECT_EQ(lease.take(file), files::LeaseTaken::OpenForWriting);
  EXPECT_FALSE(lease.whole());
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(contentOf("fw.nb0"), "their");
  // Once it has closed the file, the lease is to be had.
  EXPECT_EQ(lease.take(file), files::LeaseTaken::Held);
}

TEST(ReadLease, AWriterGoesOnOnlyOnceItsOpenHasBeenAnswered) {
  ScratchFolder scratch("velmora_lease");
  std::ofstream("fw.nb0") << "image";
  files::InputFile file;
  files::ReadLease lease;
  std::string seenOnBreak;
  const files::LeaseTaken taken = leaseOn(lease, file, [&] { seenOnBreak = contentOf("fw.nb0"); });
  if (taken == files::LeaseTaken::NotHere) VELMORA_MISSING(kNoLease);
  ASSERT_EQ(taken, files::LeaseTaken::Held);
  // Readers are no break.
  files::InputFile reader;
  ASSERT_TRUE(reader.open("fw.nb0"));
  EXPECT_TRUE(lease.whole());
  bool ran = false;
  EXPECT_TRUE(lease.whileWhole([&] { ran = true; }));
  EXPECT_TRUE(ran);

  OtherWriter writer("fw.nb0", 0, "their", OtherWriter::Start::OpenThenWaitForWord);
  // Its open returns only after the break was answered, with the file as
  // it was.
  ASSERT_EQ(writer.said(), 'o');
  EXPECT_TRUE(lease.broken());
  EXPECT_EQ(seenOnBreak, "image");
  EXPECT_FALSE(lease.whole());
  ran = false;
  EXPECT_FALSE(lease.whileWhole([&] { ran = true; }));
  EXPECT_FALSE(ran);
  writer.write();
  EXPECT_TRUE(writer.finish());
  EXPECT_EQ(contentOf("fw.nb0"), "their");
}

TEST(ReadLease, ATruncationByNameIsABreakToo) {
  ScratchFolder scratch("velmora_lease");
  std::ofstream("fw.nb0") << "image";
  files::InputFile file;
  files::ReadLease lease;
  const files::LeaseTaken taken = leaseOn(lease, file);
  if (taken == files::LeaseTaken::NotHere) VELMORA_MISSING(kNoLease);
  ASSERT_EQ(taken, files::LeaseTaken::Held);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(::truncate("fw.nb0", 2) == 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(lease.broken());
  EXPECT_EQ(contentOf("fw.nb0"), "im");
}

// Files whose last name is gone, closed on threads of their own: once the
// wait returns, no descriptor of the process still holds one.
#ifndef _WIN32
// A map counts as evidence of shared blocks only from the file systems known
// to give the device's real addresses: elsewhere (ext4 and a tmpfs here, the
// SMB client, whose addresses are places in the file) there is none.
TEST(FileMap, IsGivenOnlyWhereItNamesTheDevicesBlocks) {
  constexpr long kXfs = 0x58465342;
  constexpr long kBtrfs = 0x9123683E;
  for (const fs::path& base : {fs::temp_directory_path(), fs::path("/dev/shm")}) {
    SCOPED_TRACE(base.string());
    if (!fs::is_directory(base)) continue;
    ScratchFolder scratch("velmora_file_map", base);
    struct statfs where {};
    ASSERT_EQ(::statfs(".", &where), 0);
    const bool named = where.f_type == kXfs || where.f_type == kBtrfs;
    const std::vector<std::uint8_t> bytes(8192, 0x77);
    files::OutputFile out;
    ASSERT_TRUE(out.createFresh("mapped"));
    ASSERT_TRUE(out.writeAt(0, bytes.data(), bytes.size()));
    std::vector<files::Extent> map;
    const files::Status status = files::extentsOf(out, bytes.size(), map);
    ASSERT_TRUE(out.close());
    if (named) {
      ASSERT_TRUE(status) << status.reason();
      EXPECT_FALSE(map.empty());
    } else {
      ASSERT_FALSE(status) << "a map from file system type " << std::hex << where.f_type;
      EXPECT_EQ(status.failure().kind, FileError::NotSupportedHere);
    }
  }
}
#endif

TEST(FileIo, ClosesLaterAndTheWaitSeesThemClosed) {
  ScratchFolder scratch("velmora_files");
  const auto heldRemoved = [] {
    int held = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string to = fs::read_symlink(fd.path(), ec).string();
      if (!ec && to.find("velmora_files") != std::string::npos &&
          to.find(" (deleted)") != std::string::npos)
        ++held;
    }
    return held;
  };
  for (int round = 0; round < 20; ++round) {
    std::ofstream("old.nb0") << std::string(1 << 16, 'x');
    files::InputFile old;
    files::OutputFile copy;
    ASSERT_TRUE(old.open("old.nb0"));
    ASSERT_TRUE(copy.createFresh("copy.nb0"));
    fs::remove("old.nb0");
    fs::remove("copy.nb0");
    ASSERT_EQ(heldRemoved(), 2);
    old.closeLater();
    copy.closeLater();
    EXPECT_FALSE(old.isOpen());
    files::waitForLateCloses();
    ASSERT_EQ(heldRemoved(), 0) << "round " << round;
  }
}
#endif

#ifdef _WIN32
// SetCurrentDirectoryW as Windows has it for a program that is not marked
// as aware of long paths: a path of MAX_PATH or more is refused. (Wine takes
// any.)
BOOL WINAPI setCurrentAsWindows(LPCWSTR path) {
  if (std::wstring_view(path).size() >= MAX_PATH - 1) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return ::SetCurrentDirectoryW(path);
}

// "Open with" on an image in a folder deeper than MAX_PATH starts there.
TEST(FileIo, EntersAFolderDeeperThanMaxPathByItsShortName) {
  const fs::path top = fs::temp_directory_path() / "velmora_deep_folder";
  std::vector<fs::path> made = {top};
  for (int i = 0; i < 12; ++i) made.push_back(made.back() / std::wstring(25, L'a' + i));
  for (const fs::path& folder : made) ::CreateDirectoryW(win32Path(folder).c_str(), nullptr);
  const fs::path deep = made.back();
  ASSERT_GE(deep.wstring().size(), std::size_t{MAX_PATH});
  const fs::path before = fs::current_path();

  const files::Status entered = files::changeFolderBy(deep, setCurrentAsWindows);
  EXPECT_TRUE(entered) << entered.reason();
  EXPECT_EQ(files::entryId("."), files::entryId(win32Path(deep)));

  fs::current_path(before);
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
    ::RemoveDirectoryW(win32Path(*folder).c_str());
}
#endif

// The launcher's box tells a tool that is not there from one that may not
// be started.
TEST(Process, AProgramThatCannotStartSaysWhy) {
  ScratchFolder scratch("velmora_files");
  fs::create_directory("folder");
  const struct {
    const char* program;
    FileError kind;
  } cases[] = {
      {"missing.exe", FileError::NotFound},
#ifndef _WIN32
      // POSIX says EACCES; what Windows says for a folder differs between
      // its versions and Wine.
      {"folder", FileError::AccessDenied},
#endif
  };
  for (const auto& c : cases) {
    const files::Status started = files::startProgram(fs::absolute(c.program));
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.failure().kind, c.kind) << c.program;
  }
}

// What the system answers, provoked for real, and the kind of failure it is
// taken for: the words the user reads come from the kind.
TEST(FileErrors, EachAnswerOfTheSystemIsTakenForWhatItMeans) {
  ScratchFolder scratch("velmora_file_errors");
  fs::create_directory("folder");
  std::ofstream("file") << "x";
#ifdef _WIN32
  HANDLE holder = ::CreateFileW(L"held", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#else
  fs::create_symlink("loop2", "loop1");
  fs::create_symlink("loop1", "loop2");
#endif
  const auto opened = [](const fs::path& path) {
    files::InputFile file;
    return file.open(path);
  };
  const auto created = [](const fs::path& path) {
    files::OutputFile file;
    return file.createNew(path);
  };
  const struct {
    const char* name;
    std::function<files::Status()> call;
    FileError kind;
  } cases[] = {
      {"no such file", [&] { return opened("missing"); }, FileError::NotFound},
      {"a folder opened as a file", [&] { return opened("folder"); }, FileError::IsAFolder},
      {"a name that is there already", [&] { return created("file"); }, FileError::AlreadyExists},
#ifdef _WIN32
      {"a file another program holds, sharing nothing", [&] { return opened("held"); },
       FileError::HeldByAnotherProgram},
#else
      {"a path through a file", [&] { return opened("file/x"); }, FileError::PathPartNotAFolder},
      {"a name longer than a folder takes", [&] { return opened(std::string(300, 'n')); },
       FileError::NameTooLong},
      {"links that point at each other", [&] { return opened("loop1"); }, FileError::TooManyLinks},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const files::Status status = c.call();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.failure().kind, c.kind);
  }
#ifdef _WIN32
  ::CloseHandle(holder);
#endif
}

// Why the open dialog refuses a file, asked of what is really there.
TEST(FileErrors, TheOpenDialogSaysWhyItRefusesAFile) {
  ScratchFolder scratch("velmora_file_check");
  fs::create_directory("folder");
  std::ofstream("image.nb0") << "x";
  std::ofstream("golden.nb0") << "x";
  fs::permissions("golden.nb0",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const fs::path here = fs::current_path();
  const struct {
    const char* name;
    fs::path path;
    std::optional<OpenRefusal> refusal;
  } cases[] = {
      {"an image that may be patched", here / "image.nb0", std::nullopt},
      {"no such folder", here / "missing" / "image.nb0", OpenRefusal::FolderNotFound},
      {"no such file", here / "missing.nb0", OpenRefusal::FileNotFound},
      {"a folder", here / "folder", OpenRefusal::IsAFolder},
      // Root too: a mode without any write bit is how a golden image is kept.
      {"a read-only file", here / "golden.nb0", OpenRefusal::ReadOnlyFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageFileRefusal(c.path.string()), c.refusal);
  }
  fs::permissions("golden.nb0", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
