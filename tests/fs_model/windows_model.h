// An in-memory model of one Windows folder as several programs see it:
// files under names, handles with what each may do and what it shares
// (read, write, delete) on every open, removal that leaves the name behind
// while the file is still open (delete pending), MoveFileExW, the rename by
// handle with POSIX semantics, file IDs as NTFS and FAT give them, and
// last-write times in 100 ns or 2 s steps.
//
// Each call answers with a Win32 error value (ERROR_SHARING_VIOLATION, 32,
// ...) or 0. Each answer is labelled where it is decided, in
// windows_model.cpp, as documented (with the Microsoft docs page),
// seen under Wine, or assumed; an assumed answer is an option, so that a
// caller can try every plausible one. The labels are those of
// tests/planted_files.h and docs/windows.md.
//
// Not modelled: folders (one flat folder), rights (every call is allowed
// unless the model says otherwise), byte-range locks, the creation and
// access times, short names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace fsmodel {

// Win32 error values the model answers.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorFileExists = 80;
constexpr int kErrorAlreadyExists = 183;

// What a handle may do (CreateFileW's dwDesiredAccess); none of the three
// is an open for attributes only.
enum WindowsAccess : unsigned { kMayRead = 1, kMayWrite = 2, kMayDelete = 4 };
// What it lets others do (dwShareMode).
enum WindowsShare : unsigned { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };
// dwCreationDisposition.
enum class Disposition { CreateNew, CreateAlways, OpenExisting, OpenAlways, TruncateExisting };

enum class Volume { Ntfs, Fat };

struct WindowsOptions {
  Volume volume = Volume::Ntfs;
  // MoveFileExW(MOVEFILE_REPLACE_EXISTING) over a file another program
  // holds, sharing delete or not: 5 seen under Wine; assumed for Windows
  // (32 is plausible too).
  int moveOverHeldAnswer = kErrorAccessDenied;
  // The rename by handle over a file held without delete sharing:
  // assumed, 32 or 5.
  int byHandleOverHeldAnswer = kErrorSharingViolation;
  // Creating a name whose removal is pending: 80 seen under Wine, 5
  // assumed for Windows.
  int createPendingAnswer = kErrorAccessDenied;
  // DeleteFileW on NTFS with POSIX semantics (the name goes at once, as
  // later Windows 10 releases are said to do): assumed, both tried.
  bool deleteRemovesNameAtOnce = false;
};

struct WindowsResult {
  WindowsResult() = default;
  WindowsResult(int errorValue, std::int64_t valueIfOk = 0) : error(errorValue), value(valueIfOk) {}
  int error = 0;
  std::int64_t value = 0;
  bool ok() const { return error == 0; }
};

class WindowsModel {
 public:
  explicit WindowsModel(WindowsOptions options = {});

  // CreateFileW: `value` is the handle. Access 0 is an open for
  // attributes only.
  WindowsResult createFile(int actor, std::string_view name, unsigned access, unsigned share,
                           Disposition disposition);
  WindowsResult closeHandle(int actor, std::int64_t handle);
  WindowsResult readFile(int actor, std::int64_t handle, std::uint64_t offset, std::size_t size,
                         std::string& out) const;
  WindowsResult writeFile(int actor, std::int64_t handle, std::uint64_t offset,
                          std::string_view data);
  WindowsResult deleteFile(std::string_view name);
  WindowsResult moveFileEx(std::string_view from, std::string_view to, bool replaceExisting);
  // SetFileInformationByHandle(FileRenameInfoEx) with
  // FILE_RENAME_FLAG_POSIX_SEMANTICS, replacing the target if asked.
  WindowsResult renameByHandle(int actor, std::int64_t handle, std::string_view to,
                               bool replaceIfExists);
  // GetFileInformationByHandle's file index.
  WindowsResult fileId(int actor, std::int64_t handle) const;
  // Its last-write time, in 100 ns units since the model's start.
  WindowsResult lastWriteTime(int actor, std::int64_t handle) const;
  // The names in the folder, pending ones included (as a listing shows).
  std::set<std::string> names() const;

  // The clock, in 100 ns units.
  void advanceClock(std::int64_t ticks) { clock_ += ticks; }

 private:
  struct File {
    std::string data;
    std::uint64_t id = 0;
    std::int64_t lastWrite = 0;
    bool deletePending = false;
    std::optional<std::string> name;  // none once removed with POSIX semantics
  };
  struct Handle {
    std::uint64_t file = 0;
    unsigned access = 0, share = 0;
  };

  bool sharingAllows(std::uint64_t file, unsigned access, unsigned share) const;
  bool heldByAnyone(std::uint64_t file) const;
  const Handle* handle(int actor, std::int64_t number) const;
  std::uint64_t newId();
  void renamed(std::uint64_t file, const std::string& to);
  void removeName(std::uint64_t file);
  void closeFile(std::uint64_t file);
  std::int64_t stamp() const;

  WindowsOptions options_;
  std::map<std::string, std::uint64_t> names_;
  std::map<std::uint64_t, File> files_;
  std::map<std::pair<int, std::int64_t>, Handle> handles_;
  std::uint64_t nextFile_ = 1;
  std::int64_t nextHandle_ = 4;
  std::set<std::uint64_t> freeIds_;
  std::uint64_t nextId_ = 1;
  std::int64_t clock_ = 0;
};

}  // namespace fsmodel
