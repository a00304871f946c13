#include "image/checksum.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/failure_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "image/temp_file.h"

std::string formatChecksum(std::uint32_t checksum) {
  return hexDigits(checksum, 8);
}

std::optional<std::string> checksumNameOf(const std::string& imagePath) {
  // Only the file name's own dot counts: a dot in a folder name would put the
  // checksum file into another folder that need not exist.
  std::string separators = "/";
  if (std::filesystem::path::preferred_separator != '/')
    separators += static_cast<char>(std::filesystem::path::preferred_separator);
  std::size_t nameStart = imagePath.find_last_of(separators);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = imagePath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) return std::nullopt;
  std::string name = imagePath;
  name[dot] = '_';
  return name + ".crc";
}

files::Status checkChecksumFile(const std::string& imagePath, const files::FileId& image,
                                std::filesystem::path& out) {
  namespace fs = std::filesystem;
  const std::optional<std::string> name = checksumNameOf(imagePath);
  if (!name) return files::Status::failure(FileError::NoChecksumName);
  fs::path file = pathFromText(*name);
  // A checksum file reached through a link is replaced where the link
  // points, as writing into it would have done.
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path real = fs::weakly_canonical(file, ec);
    if (!ec) file = real;
  }
  // A folder is told by its name: Windows opens none as a file to ask.
  if (fs::is_directory(fs::symlink_status(file, ec)))
    return files::Status::failure(FileError::IsAFolder);
  files::FileStamp there;
  files::Status status = files::stampOf(file, there);
  if (status) {
    // Another name of the image itself: renaming the checksum over it would
    // put eight characters in the image's place.
    if (there.id == image) return files::Status::failure(FileError::ChecksumIsTheImage);
    if (files::isReadOnlyForUser(file)) return files::Status::failure(FileError::ReadOnlyFile);
  } else if (status.failure().kind != FileError::NotFound) {
    return status;
  }
  const fs::path folder = files::folderOf(file);
  if (!files::mayCreateIn(folder)) return files::Status::failure(FileError::AccessDenied);
  out = file;
  return files::Status::success();
}

files::Status writeChecksumFile(std::uint32_t checksum, ChecksumWrite& how) {
  how.written = false;
  const std::string text = formatChecksum(checksum);
  const std::filesystem::path folder = files::folderOf(how.file);
  ReplaceFiles& files = *how.files;
  if (!files.claim(*how.claims, folder)) return folderBusy(folder);
  if (files::isReadOnlyForUser(how.file)) return files::Status::failure(FileError::ReadOnlyFile);

  // An existing checksum file keeps its mode and owner; a new one gets the
  // usual mode of a new file.
  files::FileAttributes previous;
  bool hadPrevious = false;
  {
    files::InputFile old;
    files::Status opened = old.open(how.file);
    if (opened) opened = old.attributes(previous);
    hadPrevious = opened.ok();
    // One that is there but cannot be read would lose its rights unseen.
    if (!opened && opened.failure().kind != FileError::NotFound) return opened;
  }
  // Written in place, a file cut short by a crash would read as a wrong
  // checksum to a flashing tool, so it goes through a temporary file and a
  // rename like the image. The temporary file has a name of its own, made
  // exclusively: under the image's temporary name it could be the new image
  // itself (an image named so, in another folder than the current one).
  TempFile temp(how.file, files);
  files::OutputFile out;
  files::Status status = temp.createUnique(out, 0666);
  if (status) status = out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Root patching a user's image (sudo) would otherwise leave a checksum
  // file that the user's next Patch may not replace.
  if (status && !hadPrevious && how.ownerFrom) status = out.copyOwner(*how.ownerFrom);
  if (status) status = hadPrevious ? finishCopy(out, previous, files) : files.sync(out);
  if (status) status = out.close();
  // A checksum file beside an image that is no longer the one it was
  // computed from would vouch for the wrong bytes: asked before every
  // attempt of the rename.
  bool mustStage = false;
  if (status) status = temp.moveOver(how.file, mustStage, how.imageStillNew);
  if (!status) return status;
  how.written = true;
  return files.syncFolder(folder);
}

StoredChecksum readChecksumFile(const std::string& imagePath) {
  StoredChecksum stored;
  const std::optional<std::string> name = checksumNameOf(imagePath);
  if (!name) {
    stored.kind = StoredChecksum::Kind::NoName;
    return stored;
  }
  files::InputFile file;
  files::Status status = file.open(pathFromText(*name));
  if (!status) {
    const bool missing = status.failure().kind == FileError::NotFound;
    stored.kind = missing ? StoredChecksum::Kind::Missing : StoredChecksum::Kind::Unreadable;
    if (!missing) stored.cause = status.failure();
    return stored;
  }
  // Eight digits and "\r\n" at the most: one byte more is already wrong.
  std::uint8_t bytes[11] = {};
  std::size_t got = 0;
  status = file.readAt(0, bytes, sizeof bytes, got);
  if (!status) {
    stored.kind = StoredChecksum::Kind::Unreadable;
    stored.cause = status.failure();
    return stored;
  }
  const std::string text(reinterpret_cast<const char*>(bytes), got);
  const bool ends = text.size() == 8 || (text.size() == 9 && text[8] == '\n') ||
                    (text.size() == 10 && text.compare(8, 2, "\r\n") == 0);
  std::uint32_t value = 0;
  bool digits = text.size() >= 8;
  for (std::size_t i = 0; digits && i < 8; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : -1;
    digits = digit >= 0;
    value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
  }
  if (!ends || !digits) {
    stored.kind = StoredChecksum::Kind::Malformed;
    return stored;
  }
  stored.kind = StoredChecksum::Kind::Found;
  stored.value = value;
  return stored;
}

files::Status checksumOfFile(const std::filesystem::path& path, std::uint32_t& out) {
  files::InputFile file;
  files::Status status = file.open(path);
  if (!status) return status;
  file.expectSequentialRead();
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::uint32_t crc = 0;
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    status = file.readAt(at, buffer.data(), buffer.size(), got);
    if (!status) return status;
    if (got == 0) break;
    crc = updateChecksum(crc, buffer.data(), got);
    at += got;
  }
  out = crc;
  return files::Status::success();
}
