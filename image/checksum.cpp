#include "image/checksum.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/exception.h"
#include "base/failure_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "image/temp_file.h"

std::string formatChecksum(std::uint32_t checksum) {
  return hexDigits(checksum, 8);
}

std::string checksumFileName(const std::string& imagePath) {
  // Only the file name's own dot counts: a dot in a folder name would put the
  // checksum file into another folder that need not exist.
  std::string separators = "/";
  if (std::filesystem::path::preferred_separator != '/')
    separators += static_cast<char>(std::filesystem::path::preferred_separator);
  std::size_t nameStart = imagePath.find_last_of(separators);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = imagePath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) {
    throw Exception(text::kNoChecksumName);
  }
  std::string name = imagePath;
  name[dot] = '_';
  return name + ".crc";
}

fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum) {
  fileio::FolderClaims claims;
  std::error_code ec;
  const std::filesystem::path image = std::filesystem::canonical(pathFromText(imagePath), ec);
  ChecksumWrite how;
  how.claims = &claims;
  how.oldImage = ec ? std::nullopt : fileio::entryId(image);
  return writeChecksumFile(imagePath, checksum, how);
}

fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum,
                                 ChecksumWrite& how) {
  namespace fs = std::filesystem;
  how.written = false;
  fs::path file = pathFromText(checksumFileName(imagePath));
  const std::string text = formatChecksum(checksum);
  // Written in place, a file cut short by a crash would read as a wrong
  // checksum to a flashing tool, so it goes through a temporary file and a
  // rename like the image. A checksum file reached through a link is
  // replaced where the link points, as writing into it would have done.
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path real = fs::weakly_canonical(file, ec);
    if (!ec) file = real;
  }
  if (fileio::isReadOnlyForUser(file)) return fileio::Status::failure(FileError::ReadOnlyFile);
  const fs::path folder = fileio::folderOf(file);
  if (!how.claims->claim(folder)) return folderBusy();

  // An existing checksum file keeps its mode and owner; a new one gets the
  // usual mode of a new file.
  fileio::FileAttributes previous;
  bool hadPrevious = false;
  {
    fileio::InputFile old;
    fileio::Status opened = old.open(file);
    if (opened) opened = old.attributes(previous);
    hadPrevious = opened.ok();
    // One that is there but cannot be read would lose its rights unseen.
    if (!opened && opened.failure().kind != FileError::NotFound) return opened;
  }
  // The image itself may go by the temporary name; it is never touched.
  TempFile temp(folder / kTempFileName);
  fileio::OutputFile out;
  fileio::Status status = temp.create(out, how.oldImage, 0666);
  if (status) status = out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (status) status = hadPrevious ? finishCopy(out, previous) : out.sync();
  if (status) status = out.close();
  // A checksum file beside an image that is no longer the one it was
  // computed from would vouch for the wrong bytes.
  if (status && how.newImage) {
    const fs::path image = fs::canonical(pathFromText(imagePath), ec);
    std::optional<fileio::FileId> now;
    if (!ec) status = fileio::lookUp(image, now);
    if (status && (ec || now != how.newImage))
      status = fileio::Status::failure(FileError::ImageReplacedMeanwhile);
  }
  bool mustStage = false;
  if (status) status = temp.moveOver(file, mustStage);
  if (!status) return status;
  how.written = true;
  return fileio::syncFolder(folder);
}

StoredChecksum readChecksumFile(const std::string& imagePath) {
  StoredChecksum stored;
  fileio::InputFile file;
  fileio::Status status = file.open(pathFromText(checksumFileName(imagePath)));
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

fileio::Status checksumOfFile(const std::filesystem::path& path, std::uint32_t& out) {
  fileio::InputFile file;
  fileio::Status status = file.open(path);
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
  return fileio::Status::success();
}
