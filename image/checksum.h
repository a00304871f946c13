// The image checksum (base/crc32.h) and the file that holds it beside the
// image as eight capital hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/crc32.h"
#include "base/failure.h"
#include "files/file.h"
#include "files/folder_lock.h"
#include "image/replace_files.h"

// "0000ABCD" for 0xABCD.
std::string formatChecksum(std::uint32_t checksum);

// The checksum file beside the image: the last "." of the file name becomes
// "_" and ".crc" is appended ("rom.old.nb0" gives "rom.old_nb0.crc");
// nothing when the file name has no "." at all.
std::optional<std::string> checksumNameOf(const std::string& imagePath);

// What the checksum file beside an image says, read back: exactly eight
// hexadecimal digits, either case, and at most one line break after them
// (LF or CR LF). NoName where the image's file name has no "."; LinkToNothing
// where its name is a symbolic link whose target is not there.
struct StoredChecksum {
  enum class Kind {
    Found,
    Missing,
    LinkToNothing,
    Unreadable,
    Malformed,
    NoName
  } kind = Kind::Missing;
  std::uint32_t value = 0;           // Found
  std::optional<FileFailure> cause;  // Unreadable
  std::string linkTarget;            // LinkToNothing: where the link points, as it says
};
StoredChecksum readChecksumFile(const std::string& imagePath);

// The CRC of the whole regular file `path`, read front to back.
files::Status checksumOfFile(const std::filesystem::path& path, std::uint32_t& out);

// Whether the checksum file of the image `imagePath`, the file `image`, can
// be written, asked before the image is touched: the file name has a dot;
// the checksum file is not the image itself (a link to it, or another name
// of it); what stands under its name is a regular file the user may write,
// or nothing; its folder takes new files. `out` is where it will be
// written (a link to it followed). Failures: NoChecksumName,
// ChecksumIsTheImage, IsAFolder, NotARegularFile, ReadOnlyFile,
// AccessDenied, or the system's own.
files::Status checkChecksumFile(const std::string& imagePath, const files::FileId& image,
                                std::filesystem::path& out,
                                ReplaceFiles& files = ReplaceFiles::system());

// How a Patch writes the checksum file of the image it has just replaced.
struct ChecksumWrite {
  // The folders the Patch holds; the checksum file's folder is added.
  files::FolderClaims* claims = nullptr;
  // The calls on files, the Patch's own.
  ReplaceFiles* files = &ReplaceFiles::system();
  // Where the checksum file goes, as checkChecksumFile found it.
  std::filesystem::path file;
  // A new checksum file gets the owner and group of this file (the image)
  // where the process may set them; one that is there keeps its own.
  const files::FileAttributes* ownerFrom = nullptr;
  // Asked right before the checksum file's rename: whether the image's name
  // still holds the new image, unchanged. A failure writes nothing.
  std::function<files::Status()> imageStillNew;
  // The checksum file's folder as it was before anything was touched: a
  // folder under its name that is another one, or none, was moved or
  // renamed meanwhile (FolderMoved). Unset: whatever the name holds now.
  std::optional<files::FileId> folderId;
  // What may free room on the disk: the old image's blocks are freed as its
  // late close ends. A checksum file that finds the disk full is written
  // once more after it.
  std::function<void()> freeSpace = files::waitForLateCloses;
  // Set once the checksum file stands in its place, also when the flush of
  // its folder then fails.
  bool written = false;
  // Where it was not written: what became of the file that stood under its
  // name (Removed or Left), which vouches for the image replaced. It stays,
  // as None, where the image's name no longer holds the new image.
  OldChecksum old = OldChecksum::None;
  // A temporary file of the checksum file that could not be removed, named
  // where it lies.
  std::string leftOver;
};
// Writes the checksum text, nothing else, as the checksum file: a new file
// in its place, whole or not at all, in the folder as it was opened.
// Failures: the system's, FolderMoved where its folder was moved or renamed
// meanwhile, and imageStillNew's.
files::Status writeChecksumFile(std::uint32_t checksum, ChecksumWrite& how);
