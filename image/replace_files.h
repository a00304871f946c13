// Every call on files a Patch makes, from its first look at the image's
// path to the checksum file's rename (files/file.h, files/folder.h,
// files/replace.h, files/folder_lock.h, files/lease.h): the questions asked
// by name before anything is written, the image opened, read and leased,
// the claims on folders, the temporary files made, written and flushed, the
// copy engine's calls (copyFiles), the stamps read by name and through held
// handles, the exchange or the rename and its attempts, the removals and
// the folder flushes. Nothing of a Patch reaches the files around it. The
// system's own, or a test's that wraps them to change the files, fail a
// call on cue or answer as another system would, as another program, a
// failing disk or a FAT stick would, in both builds alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "files/file.h"
#include "files/folder.h"
#include "files/folder_lock.h"
#include "files/lease.h"
#include "files/replace.h"
#include "image/copy_files.h"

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
  // Gives a written file the attributes of the one it replaces.
  virtual files::Status copyAttributes(files::OutputFile& out,
                                       const files::FileAttributes& replaced) {
    return out.copyAttributes(replaced);
  }

  // The calls by which the copy engine copies `image` into `copy`.
  virtual std::unique_ptr<CopyFiles> copyFiles(files::InputFile& image, files::OutputFile& copy) {
    return std::make_unique<CopyFiles>(image, copy);
  }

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
  virtual files::Status readAt(files::InputFile& file, std::uint64_t offset, std::uint8_t* buffer,
                               std::size_t size, std::size_t& got) {
    return file.readAt(offset, buffer, size, got);
  }
  virtual files::Status size(const files::InputFile& file, std::uint64_t& out) {
    return file.size(out);
  }
  virtual files::Status attributes(const files::InputFile& file, files::FileAttributes& out) {
    return file.attributes(out);
  }
  virtual void close(files::InputFile& file) { file.close(); }
  // Closes in the background, where a close may take long (a removed
  // file's last close frees its blocks).
  virtual void closeLater(files::InputFile& file) { file.closeLater(); }
  virtual void closeLater(files::OutputFile& out) { out.closeLater(); }
  // Opens the file `written` holds, never by its name (files::InputFile).
  virtual files::Status openSameFile(files::InputFile& file, const files::OutputFile& written) {
    return file.openSameFile(written);
  }
  virtual files::Status watchSameFile(files::InputFile& file, const files::OutputFile& written) {
    return file.watchSameFile(written);
  }

  // The questions asked by name before anything is written: where a path
  // leads, links followed (std::filesystem::canonical), which entry a name
  // is (files::entryId), whether it is a folder or a regular file, a link
  // not followed, whether the user may replace a file
  // (files::isReadOnlyForUser, and files::stickyFolderKeeping for what
  // stops it) or make one in a folder (files::creatableIn).
  virtual std::filesystem::path resolve(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::canonical(path, ec);
  }
  virtual std::optional<files::FileId> entryId(const std::filesystem::path& path) {
    return files::entryId(path);
  }
  virtual bool isFolder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(path, ec));
  }
  virtual bool isLink(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
  }
  // Where a link leads, as far as the path exists
  // (std::filesystem::weakly_canonical).
  virtual std::filesystem::path resolveAsFarAsThere(const std::filesystem::path& path,
                                                    std::error_code& ec) {
    return std::filesystem::weakly_canonical(path, ec);
  }
  virtual bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
  }
  virtual bool isReadOnlyForUser(const std::filesystem::path& path) {
    return files::isReadOnlyForUser(path);
  }
  virtual files::Status creatableIn(const std::filesystem::path& folder) {
    return files::creatableIn(folder);
  }
  virtual std::optional<std::filesystem::path> stickyFolderKeeping(
      const std::filesystem::path& path) {
    return files::stickyFolderKeeping(path);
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
  // Writing a small file whole (the checksum file) and closing it.
  virtual files::Status write(files::OutputFile& out, const std::uint8_t* data, std::size_t size) {
    return out.write(data, size);
  }
  virtual files::Status copyOwner(files::OutputFile& out, const files::FileAttributes& from) {
    return out.copyOwner(from);
  }
  virtual files::Status close(files::OutputFile& out) { return out.close(); }

  // A folder held open, through which its entries are reached wherever it
  // has gone (files::OpenFolder).
  virtual files::Status open(files::OpenFolder& folder, const std::filesystem::path& path) {
    return folder.open(path);
  }
  virtual files::Status identity(const files::OpenFolder& folder, files::FileId& out) {
    return folder.identity(out);
  }
  virtual files::Status lookUp(const files::OpenFolder& folder, const std::filesystem::path& name,
                               std::optional<files::FileId>& out) {
    return folder.lookUp(name, out);
  }
  virtual files::Status remove(const files::OpenFolder& folder, const std::filesystem::path& name) {
    return folder.remove(name);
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
