// The replacement's calls on files (image/replace_files.h), wrapped by a
// test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/replace_files.h"
#include "image/temp_file.h"
#include "tests/image_bytes.h"
#include "tests/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// The system's calls on files, failing on cue or answering as another
// system would: the n-th exchange or rename fails with what `failure` says
// (1: the first); `likeWindows` takes Windows' ways (the copy closed, then
// renamed by handle over the held image where `byHandle`, else by name)
// in either build, and answers as Windows does where other programs hold
// files (below); `stage` makes the copy again beside the image, as for a
// current folder on another disk; `inPause` is what another program does
// while Patch pauses before trying a rename again; `newIds` gives a file
// renamed into place another identity from then on, as FAT does on a
// rename to a longer name.
//
// Windows' answers, each labelled by where it is known from:
// - a program that holds the image (`holdFor` pauses long) sharing delete
//   or not (`holderShares`: 'r', 'w', 'd'): a rename by name over it
//   answers `moveOverHeldAnswer` (5 seen under Wine; which one Windows
//   gives is assumed, so the tests try 5 and 32); the rename by handle,
//   with POSIX semantics, goes through where the holder shares delete
//   (documented: FILE_RENAME_INFORMATION) and otherwise answers
//   `byHandleOverHeldAnswer` (assumed: 32 or 5); an open for deleting
//   opens where the holder shares delete and answers 32 where it does not
//   (documented: CreateFile's sharing rules); a holder that writes makes
//   Patch's own open of the image answer 32 (documented).
// - the image removed by another program that still holds it
//   (`pendingFor` pauses long): every open of it answers 5 (documented:
//   STATUS_DELETE_PENDING is ERROR_ACCESS_DENIED), so do the renames over
//   it (assumed), and the name goes at that program's last close.
// - rights that forbid replacing the image (`rightsDeny`): renames and
//   the open for deleting answer 5 (documented).
// - the copy held for a moment by a scanner that opened it as it was
//   closed (`copyHeldFor` pauses long): either rename answers 32
//   (documented: the source is opened for deleting).
// - a leftover `$$temp$$.$$$` that another program holds: without delete
//   sharing (`tempHeld`) removing it answers 32 (documented); sharing
//   delete (`tempPending`) the removal goes through but the name stays
//   until that program's last close, and creating the name anew answers
//   `createPendingAnswer` (80 seen under Wine; 5 assumed for Windows).
// - a checksum file that another program has open (`checksumHeld`), with
//   whatever sharing: an open of it that shares nothing answers 32
//   (documented), and so does the open for deleting where that program
//   shares no delete; a rename over it answers 5 (seen under Wine).
// - a program that writes the image while Patch holds it is refused
//   (documented: Patch opens it sharing read and delete, never writing):
//   writeAsAnotherProgram(); a holder that shares no reading
//   (`holderShares` without 'r') refuses Patch's opening it again once
//   Patch has let go of it (documented).
// - FAT (`fatStamps`): last-write times in 2-second steps and no change
//   time (documented: File Times); its file IDs, which change on a rename
//   and are given again to new files, are `newIds`.
class PlantedFiles : public ReplaceFiles {
 public:
  int failExchange = 0;
  int failReplace = 0;
  int failRename = 0;  // the n-th of every exchange and rename
  FileError failure = FileError::InputOutput;
  bool likeWindows = false;
  bool byHandle = false;
  bool stage = false;
  std::function<void()> inPause;
  // What another program does just before a rename by name, given the
  // name moved from.
  std::function<void(const std::filesystem::path&)> beforeRenameByName;
  bool newIds = false;

  std::string imageName = "fw.nb0";
  int holdFor = 0;
  std::string holderShares = "r";
  bool holderWrites = false;
  std::uint32_t moveOverHeldAnswer = 5;
  std::uint32_t byHandleOverHeldAnswer = 32;
  int pendingFor = 0;
  bool rightsDeny = false;
  int copyHeldFor = 0;
  bool tempHeld = false;
  bool tempPending = false;
  std::uint32_t createPendingAnswer = 5;
  bool checksumHeld = false;
  bool fatStamps = false;

  // Another program writes `bytes` into `path` unless this process holds
  // it open, as Windows' sharing refuses it then; `sameTime` keeps the
  // file's last-write time, as a write within the same two seconds on FAT
  // does. Whether it wrote.
  static bool writeAsAnotherProgram(const std::filesystem::path& path, const Bytes& bytes,
                                    bool sameTime) {
    if (heldHere(path)) return false;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(path);
    writeFile(path, bytes);
    if (sameTime) std::filesystem::last_write_time(path, written);
    return true;
  }

  // Renames over the image tried, by either road.
  int attempts() const { return attempts_; }
  int renames() const { return renames_; }

  bool openFilesMayBeReplaced() override {
    return !likeWindows && ReplaceFiles::openFilesMayBeReplaced();
  }
  bool mayRenameBetween(const std::filesystem::path& from,
                        const std::filesystem::path& to) override {
    return !stage && ReplaceFiles::mayRenameBetween(from, to);
  }
  files::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (++exchanges_ == failExchange) return files::Status::failure(failure, 5);
    if (++renames_ == failRename) return files::Status::failure(failure, 5);
    return ReplaceFiles::exchange(a, b);
  }
  files::Status replace(const std::filesystem::path& from, const std::filesystem::path& to,
                        bool& mustStage) override {
    if (++replaces_ == failReplace) return files::Status::failure(FileError::InputOutput, 5);
    if (likeWindows && checksumHeld && isChecksum(to)) return windows(kAccessDenied);
    if (likeWindows) {
      ++attempts_;
      if (copyHeldFor > 0) return windows(kSharingViolation);
      if (rightsDeny || pendingFor > 0) return windows(kAccessDenied);
      if (holdFor > 0) return windows(moveOverHeldAnswer);
    }
    if (++renames_ == failRename) return files::Status::failure(failure, 5);
    if (beforeRenameByName) beforeRenameByName(from);
    return moved(from, [&] { return ReplaceFiles::replace(from, to, mustStage); });
  }
  void pauseBeforeRetry() override {
    if (holdFor > 0) --holdFor;
    if (pendingFor > 0) --pendingFor;
    if (copyHeldFor > 0) --copyHeldFor;
    if (inPause) inPause();
  }
  files::Status renameHeld(const std::filesystem::path& from, const files::InputFile& copy,
                           const std::filesystem::path& to, files::InputFile& renamed) override {
    if (!likeWindows) return ReplaceFiles::renameHeld(from, copy, to, renamed);
    if (!byHandle) return files::Status::failure(FileError::NotSupportedHere);
    ++attempts_;
    if (copyHeldFor > 0) return windows(kSharingViolation);
    if (rightsDeny || pendingFor > 0) return windows(kAccessDenied);
    if (holdFor > 0 && !sharesDelete()) return windows(byHandleOverHeldAnswer);
    if (++renames_ == failRename) return files::Status::failure(failure, 5);
#ifdef _WIN32
    return moved(from, [&] { return ReplaceFiles::renameHeld(from, copy, to, renamed); });
#else
    // The image stays open, as Windows' rename by handle leaves it. Windows
    // moves the file `copy` holds wherever its name now is; this play of it
    // moves by the name, so it refuses where that name holds another file.
    files::FileStamp held;
    std::optional<files::FileId> named;
    if (!copy.stamp(held) || !files::lookUp(from, named) || named != held.id)
      return files::Status::failure(FileError::Other);
    bool mustStage = false;
    files::Status status = moved(from, [&] { return ReplaceFiles::replace(from, to, mustStage); });
    if (status) status = renamed.open(to);
    return status;
#endif
  }
  files::Status openForDelete(const std::filesystem::path& path) override {
    if (!likeWindows) return ReplaceFiles::openForDelete(path);
    if (isTemp(path)) {
      if (tempPending) return windows(kAccessDenied);
      if (tempHeld) return windows(kSharingViolation);
    } else if (isImage(path)) {
      if (rightsDeny || pendingFor > 0) return windows(kAccessDenied);
      if (holdFor > 0 && !sharesDelete()) return windows(kSharingViolation);
    }
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? files::Status::success()
                                             : files::Status::failure(FileError::NotFound, 2);
  }
  files::Status openToReplace(const std::filesystem::path& path) override {
    if (likeWindows && checksumHeld && isChecksum(path)) return windows(kSharingViolation);
    return ReplaceFiles::openToReplace(path);
  }
  bool rightsAllowRemoving(const std::filesystem::path& path) override {
    if (!likeWindows) return ReplaceFiles::rightsAllowRemoving(path);
    return !(rightsDeny && isImage(path));
  }
  files::Status createFresh(files::OutputFile& out, const std::filesystem::path& path,
                            std::uint32_t posixMode) override {
    if (likeWindows && isTemp(path)) {
      if (tempHeld) return windows(kSharingViolation);
      if (tempPending) return windows(createPendingAnswer);
    }
    return ReplaceFiles::createFresh(out, path, posixMode);
  }
  files::Status open(files::InputFile& file, const std::filesystem::path& path) override {
    if (likeWindows && isImage(path) && holdFor > 0 && holderWrites)
      return windows(kSharingViolation);
    if (likeWindows && isImage(path) && holdFor > 0 && imageOpened_ &&
        holderShares.find('r') == std::string::npos)
      return windows(kSharingViolation);
    if (isImage(path)) imageOpened_ = true;
    return ReplaceFiles::open(file, path);
  }
  files::Status lookUp(const std::filesystem::path& path,
                       std::optional<files::FileId>& out) override {
    files::Status status = ReplaceFiles::lookUp(path, out);
    if (out) renumber(*out);
    return status;
  }
  files::Status stampOf(const std::filesystem::path& path, files::FileStamp& out) override {
    return renumbered(ReplaceFiles::stampOf(path, out), out);
  }
  files::Status stampOf(const files::InputFile& file, files::FileStamp& out) override {
    return renumbered(ReplaceFiles::stampOf(file, out), out);
  }
  files::Status stampOf(const files::OutputFile& file, files::FileStamp& out) override {
    return renumbered(ReplaceFiles::stampOf(file, out), out);
  }

 private:
  static constexpr std::uint32_t kAccessDenied = 5, kSharingViolation = 32, kFileExists = 80;
  // Windows' error code as the file services report it (files/win32_calls.cpp).
  static files::Status windows(std::uint32_t code) {
    const FileError kind = code == kAccessDenied       ? FileError::AccessDenied
                           : code == kSharingViolation ? FileError::HeldByAnotherProgram
                           : code == kFileExists       ? FileError::AlreadyExists
                                                       : FileError::Other;
    return files::Status::failure(kind, code);
  }
  bool sharesDelete() const {
    return holderShares.find('d') != std::string::npos;
  }
  bool isImage(const std::filesystem::path& path) const {
    return path.filename() == imageName;
  }
  static bool isChecksum(const std::filesystem::path& path) {
    return path.extension() == ".crc";
  }
  static bool isTemp(const std::filesystem::path& path) {
    return path.filename() == kTempFileName;
  }
  files::Status moved(const std::filesystem::path& from,
                      const std::function<files::Status()>& move) {
    std::optional<files::FileId> before;
    files::lookUp(from, before);
    files::Status status = move();
    if (status && newIds && before) renamedFiles_.push_back(before->inode);
    return status;
  }
  void renumber(files::FileId& id) const {
    // By the index alone: Wine reports no volume for a handle whose file
    // was renamed.
    if (std::find(renamedFiles_.begin(), renamedFiles_.end(), id.inode) != renamedFiles_.end())
      id.inode ^= 0x5a5a000000000000u;
  }
  files::Status renumbered(files::Status status, files::FileStamp& stamp) const {
    renumber(stamp.id);
    if (fatStamps) {
#ifdef _WIN32
      constexpr std::int64_t kTwoSeconds = 20'000'000;  // in 100 ns
#else
      constexpr std::int64_t kTwoSeconds = 2'000'000'000;  // in ns
#endif
      stamp.modified -= stamp.modified % kTwoSeconds;
      stamp.changed = stamp.modified;
    }
    return status;
  }
  // Whether this process has `path` open.
  static bool heldHere(const std::filesystem::path& path) {
#ifdef _WIN32
    HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(handle);
    return false;
#else
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
      if (std::filesystem::read_symlink(fd.path(), ec) == file) return true;
    return false;
#endif
  }

  int attempts_ = 0;
  bool imageOpened_ = false;
  int exchanges_ = 0;
  int replaces_ = 0;
  int renames_ = 0;
  // The files renamed so far, by their index, given new IDs.
  std::vector<std::uint64_t> renamedFiles_;
};

// Whether the ways that rename by handle can be shown here: the fake does
// it on POSIX systems; Windows does it on NTFS since 10 1709, Wine not at
// all.
inline bool renamesByHandle() {
#ifdef _WIN32
  ScratchFolder folder("velmora_rename_by_handle");
  const std::filesystem::path from = folder.path() / "from", to = folder.path() / "to";
  writeFile(from, Bytes(1, 1));
  writeFile(to, Bytes(1, 2));
  files::OutputFile written;
  files::InputFile copy, held, renamed;
  if (!written.createNew(folder.path() / "copy") || !copy.watchSameFile(written)) return false;
  written.close();
  return held.open(to) && files::renameHeld(copy, to, renamed);
#else
  return true;
#endif
}
