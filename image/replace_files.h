// Every call by which a Patch replaces an image (files/file.h,
// files/replace.h, files/folder_lock.h): the claims on folders, making the
// temporary files, the stamps read by name and through held handles, the
// exchange or the rename and its attempts, the folder flushes. The system's
// own, or a test's that wraps them to change the files, fail a call on cue
// or answer as another system would, as another program, a failing disk or
// a FAT stick would, in both builds alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "files/file.h"
#include "files/folder_lock.h"
#include "files/lease.h"
#include "files/replace.h"

class ReplaceFiles {
 public:
  virtual ~ReplaceFiles() = default;

  // Which way the copy takes the image's place: where an open file may be
  // renamed over (POSIX), the copy stays open and is exchanged with the
  // image; otherwise (Windows) it is closed first and renamed by handle,
  // or by name where the system has no such rename.
  virtual bool openFilesMayBeReplaced() { return files::openFilesMayBeReplaced(); }
  virtual bool mayRenameBetween(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    return files::mayRenameBetween(from, to);
  }

  virtual bool claim(files::FolderClaims& claims, const std::filesystem::path& folder) {
    return claims.claim(folder);
  }
  virtual bool holds(const files::FolderClaims& claims, const std::filesystem::path& folder) {
    return claims.holds(folder);
  }
  // A read lease on the image as it is opened (files::ReadLease::take).
  virtual files::LeaseTaken lease(files::ReadLease& lease, const files::InputFile& image,
                                  std::function<void()> onBreak) {
    return lease.take(image, std::move(onBreak));
  }
  virtual files::Status createFresh(files::OutputFile& out, const std::filesystem::path& path,
                                    std::uint32_t posixMode) {
    return out.createFresh(path, posixMode);
  }
  virtual files::Status createNew(files::OutputFile& out, const std::filesystem::path& path,
                                  std::uint32_t posixMode) {
    return out.createNew(path, posixMode);
  }

  // Puts a written file's data on the disk.
  virtual files::Status sync(files::OutputFile& out) { return out.sync(); }

  virtual files::Status lookUp(const std::filesystem::path& path,
                               std::optional<files::FileId>& out) {
    return files::lookUp(path, out);
  }
  virtual files::Status stampOf(const std::filesystem::path& path, files::FileStamp& out) {
    return files::stampOf(path, out);
  }
  virtual files::Status stampOf(const files::InputFile& file, files::FileStamp& out) {
    return file.stamp(out);
  }
  virtual files::Status stampOf(const files::OutputFile& file, files::FileStamp& out) {
    return file.stamp(out);
  }
  virtual files::Status open(files::InputFile& file, const std::filesystem::path& path) {
    return file.open(path);
  }

  virtual files::Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return files::exchangeFiles(a, b);
  }
  // One attempt (files::replaceFile).
  virtual files::Status replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                bool& mustStage) {
    return files::replaceFile(from, to, mustStage);
  }
  // The pause before the rename is tried again, while another program
  // holds the image for a moment.
  virtual void pauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
  // The rename by handle of the file `copy` holds, whose name is `from`
  // (files::renameHeld).
  virtual files::Status renameHeld(const std::filesystem::path& from, const files::InputFile& copy,
                                   const std::filesystem::path& to, files::InputFile& renamed) {
    static_cast<void>(from);
    return files::renameHeld(copy, to, renamed);
  }
  // What keeps a rename over `path` from going through (files::openForDelete,
  // files::rightsAllowRemoving).
  virtual files::Status openForDelete(const std::filesystem::path& path) {
    return files::openForDelete(path);
  }
  virtual files::Status openToReplace(const std::filesystem::path& path) {
    return files::openToReplace(path);
  }
  virtual bool rightsAllowRemoving(const std::filesystem::path& path) {
    return files::rightsAllowRemoving(path);
  }
  virtual files::Status remove(const std::filesystem::path& path) {
    return files::removeFile(path);
  }
  virtual files::Status syncFolder(const std::filesystem::path& folder) {
    return files::syncFolder(folder);
  }

  // The system's own.
  static ReplaceFiles& system() {
    static ReplaceFiles files;
    return files;
  }
};
