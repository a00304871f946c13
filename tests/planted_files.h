// The replacement's calls on files (image/replace_files.h), wrapped by a
// test.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "image/replace_files.h"
#include "tests/image_bytes.h"
#include "tests/scratch_folder.h"

// The system's calls on files, failing on cue or answering as another
// system would: the n-th exchange or rename fails with what `failure` says
// (1: the first); `likeWindows` takes Windows' ways (the copy closed, then
// renamed by handle over the held image where `byHandle`, else by name)
// in either build; `stage` makes the copy again beside the image, as for a
// current folder on another disk; the first `busy` renames by name find the
// target held by another program, which does `inPause` before the next
// attempt; `newIds` gives a file renamed into place another identity from
// then on, as FAT does on a rename to a longer name.
class PlantedFiles : public ReplaceFiles {
 public:
  int failExchange = 0;
  int failReplace = 0;
  int failRename = 0;  // the n-th of every exchange and rename
  FileError failure = FileError::InputOutput;
  bool likeWindows = false;
  bool byHandle = false;
  bool stage = false;
  int busy = 0;
  std::function<void()> inPause;
  bool newIds = false;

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
    if (busy > 0) {
      --busy;
      return files::Status::failure(FileError::HeldByAnotherProgram, 32);
    }
    if (++renames_ == failRename) return files::Status::failure(failure, 5);
    return moved(from, [&] { return ReplaceFiles::replace(from, to, mustStage); });
  }
  void pauseBeforeRetry() override {
    if (inPause) inPause();
  }
  files::Status renameHeld(const std::filesystem::path& from, const std::filesystem::path& to,
                           files::InputFile& renamed) override {
    if (!likeWindows) return ReplaceFiles::renameHeld(from, to, renamed);
    if (!byHandle) return files::Status::failure(FileError::NotSupportedHere);
    if (++renames_ == failRename) return files::Status::failure(failure, 5);
#ifdef _WIN32
    return moved(from, [&] { return ReplaceFiles::renameHeld(from, to, renamed); });
#else
    // The image stays open, as Windows' rename by handle leaves it.
    bool mustStage = false;
    files::Status status = moved(from, [&] { return ReplaceFiles::replace(from, to, mustStage); });
    if (status) status = renamed.open(to);
    return status;
#endif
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
  files::Status moved(const std::filesystem::path& from,
                      const std::function<files::Status()>& move) {
    std::optional<files::FileId> before;
    files::lookUp(from, before);
    files::Status status = move();
    if (status && newIds && before) renamedFile_ = before;
    return status;
  }
  void renumber(files::FileId& id) const {
    if (renamedFile_ && id == *renamedFile_) id.inode ^= 0x5a5a000000000000u;
  }
  files::Status renumbered(files::Status status, files::FileStamp& stamp) const {
    renumber(stamp.id);
    return status;
  }

  int exchanges_ = 0;
  int replaces_ = 0;
  int renames_ = 0;
  std::optional<files::FileId> renamedFile_;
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
  files::InputFile held, renamed;
  return held.open(to) && files::renameHeld(from, to, renamed);
#else
  return true;
#endif
}
