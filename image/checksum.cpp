#include "image/checksum.h"

#include <filesystem>
#include <optional>
#include <vector>

#include "base/failure_text.h"
#include "base/number_text.h"
#include "base/path_text.h"
#include "files/folder.h"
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
                                std::filesystem::path& out, ReplaceFiles& files) {
  namespace fs = std::filesystem;
  const std::optional<std::string> name = checksumNameOf(imagePath);
  if (!name) return files::Status::failure(FileError::NoChecksumName);
  fs::path file = pathFromText(*name);
  // A checksum file reached through a link is replaced where the link
  // points, as writing into it would have done.
  if (files.isLink(file)) {
    std::error_code ec;
    fs::path real = files.resolveAsFarAsThere(file, ec);
    if (!ec) file = real;
  }
  // A folder is told by its name: Windows opens none as a file to ask.
  if (files.isFolder(file)) return files::Status::failure(FileError::IsAFolder);
  files::FileStamp there;
  files::Status status = files.stampOf(file, there);
  if (status) {
    // Another name of the image itself: renaming the checksum over it would
    // put eight characters in the image's place.
    if (there.id == image) return files::Status::failure(FileError::ChecksumIsTheImage);
    if (files.isReadOnlyForUser(file)) return files::Status::failure(FileError::ReadOnlyFile);
  } else if (status.failure().kind != FileError::NotFound) {
    return status;
  }
  const fs::path folder = files::folderOf(file);
  if (!files.creatableIn(folder)) return files::Status::failure(FileError::AccessDenied);
  out = file;
  return files::Status::success();
}

namespace {

bool diskFull(const files::Status& status) {
  return !status && (status.failure().kind == FileError::DiskFull ||
                     status.failure().kind == FileError::QuotaExceeded);
}

// The checksum file's folder, held from the start of its writing: a name in
// it is reached through it wherever the folder has gone since.
struct HeldFolder {
  ReplaceFiles& files;
  std::filesystem::path path;
  files::OpenFolder open;
  files::FileId id;

  // Whether the folder's name leads to another folder now, or to none; a
  // link to the folder leads to it still.
  bool moved() const {
    files::OpenFolder named;
    files::FileId now;
    files::Status status = files.open(named, path);
    if (status) status = files.identity(named, now);
    return status ? now != id : status.failure().kind == FileError::NotFound;
  }
  files::Status movedFailure() const {
    return files::Status::failure(FileError::FolderMoved, 0, folderForMessage(path));
  }
};

// One attempt: the temporary file made, written, given its rights, flushed
// and renamed over the checksum file. Whatever fails, the temporary file is
// gone afterwards: removed by its name, or through the folder where the
// folder was moved meanwhile, or else named in `how.leftOver`.
files::Status writeOnce(const std::string& text, ChecksumWrite& how, const HeldFolder& folder,
                        const files::FileAttributes* previous, bool& imageRefused) {
  ReplaceFiles& files = *how.files;
  // Written in place, a file cut short by a crash would read as a wrong
  // checksum to a flashing tool, so it goes through a temporary file and a
  // rename like the image. The temporary file has a name of its own, made
  // exclusively: under the image's temporary name it could be the new image
  // itself (an image named so, in another folder than the current one).
  TempFile temp(how.file, files);
  files::OutputFile out;
  files::Status status = temp.createUnique(out, 0666);
  if (!status) return folder.moved() ? folder.movedFailure() : status;
  const files::FileId made = temp.id();
  const std::filesystem::path name = temp.path().filename();
  // Made by its name: a folder moved before that may have left another
  // under the name, which holds it now.
  std::optional<files::FileId> there;
  status = files.lookUp(folder.open, name, there);
  if (status && there != made) status = folder.movedFailure();
  if (status)
    status = files.write(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Root patching a user's image (sudo) would otherwise leave a checksum
  // file that the user's next Patch may not replace.
  if (status && !previous && how.ownerFrom) status = files.copyOwner(out, *how.ownerFrom);
  if (status) status = previous ? finishCopy(out, *previous, files) : files.sync(out);
  if (status) status = files.close(out);
  // A checksum file beside an image that is no longer the one it was
  // computed from would vouch for the wrong bytes: asked before every
  // attempt of the rename, after the folder, whose move would make the
  // image's name look replaced.
  const auto stillThere = [&] {
    if (folder.moved()) return folder.movedFailure();
    files::Status image = how.imageStillNew ? how.imageStillNew() : files::Status::success();
    imageRefused = !image;
    return image;
  };
  bool mustStage = false;
  if (status) status = temp.moveOver(how.file, mustStage, stillThere);
  if (status) {
    // Another program may have written into the image between that last
    // look and the rename: asked once more, now that the checksum file is
    // in place, which then goes again, as it would vouch for bytes the
    // image no longer holds.
    files::Status image = how.imageStillNew ? how.imageStillNew() : files::Status::success();
    if (image) return status;
    imageRefused = true;
    std::optional<files::FileId> placed;
    if (files.lookUp(folder.open, how.file.filename(), placed) && placed == made)
      files.remove(folder.open, how.file.filename());
    return image;
  }
  if (status.failure().kind != FileError::FolderMoved && folder.moved())
    status = folder.movedFailure();
  files.close(out);
  temp.remove();
  // The name no longer reaches the file where the folder was moved: the
  // folder still does.
  if (files.lookUp(folder.open, name, there) && there == made && !files.remove(folder.open, name)) {
    std::error_code ec;
    const std::filesystem::path at = folder.open.whereNow() / name;
    const std::filesystem::path shown = std::filesystem::absolute(at, ec);
    how.leftOver = textFromPath(ec ? at : shown);
  }
  return status;
}

// The checksum file was not written: the one under its name, the one
// `previous` describes, vouches for the image replaced and goes, through
// the folder, wherever that is now. One made read-only meanwhile is left.
OldChecksum dropOld(const ChecksumWrite& how, const HeldFolder& folder,
                    const files::FileAttributes& previous) {
  const std::filesystem::path name = how.file.filename();
  ReplaceFiles& files = *how.files;
  std::optional<files::FileId> there;
  if (!files.lookUp(folder.open, name, there)) return OldChecksum::Left;
  if (there != previous.id) return OldChecksum::None;
  if (!folder.moved() && files.isReadOnlyForUser(how.file)) return OldChecksum::Left;
  if (!files.remove(folder.open, name)) return OldChecksum::Left;
  // A power cut must not bring it back beside the new image.
  if (!folder.moved()) how.files->syncFolder(folder.path);
  return OldChecksum::Removed;
}

}  // namespace

files::Status writeChecksumFile(std::uint32_t checksum, ChecksumWrite& how) {
  how.written = false;
  how.old = OldChecksum::None;
  how.leftOver.clear();
  const std::string text = formatChecksum(checksum);
  ReplaceFiles& files = *how.files;
  HeldFolder folder{files, files::folderOf(how.file), {}, {}};
  files::Status status = files.open(folder.open, folder.path);
  if (status) status = files.identity(folder.open, folder.id);
  if (how.folderId &&
      (status ? folder.id != *how.folderId : status.failure().kind == FileError::NotFound))
    return folder.movedFailure();
  if (!status) return status;
  // Another Patch's folder, or a checksum file made read-only meanwhile: an
  // earlier checksum file is not touched, and said to be left.
  const auto leftAsItWas = [&](files::Status failure) {
    std::optional<files::FileId> there;
    if (files.lookUp(folder.open, how.file.filename(), there) && there) how.old = OldChecksum::Left;
    return failure;
  };
  if (!files.claim(*how.claims, folder.path)) return leftAsItWas(folderBusy(folder.path));
  if (files.isReadOnlyForUser(how.file))
    return leftAsItWas(files::Status::failure(FileError::ReadOnlyFile));

  // An existing checksum file keeps its mode and owner; a new one gets the
  // usual mode of a new file.
  files::FileAttributes previous;
  bool hadPrevious = false;
  {
    files::InputFile old;
    files::Status opened = files.open(old, how.file);
    if (opened) opened = files.attributes(old, previous);
    hadPrevious = opened.ok();
    // One that is there but cannot be read would lose its rights unseen.
    if (!opened && opened.failure().kind != FileError::NotFound)
      return leftAsItWas(folder.moved() ? folder.movedFailure() : opened);
  }
  bool imageRefused = false;
  for (int attempt = 0;; ++attempt) {
    status = writeOnce(text, how, folder, hadPrevious ? &previous : nullptr, imageRefused);
    if (status || attempt > 0 || !diskFull(status) || !how.leftOver.empty()) break;
    // The copy may have taken the disk's last free block, and the old
    // image's blocks are freed only as its late close ends.
    if (how.freeSpace) how.freeSpace();
  }
  if (!status) {
    // Where the image's name holds another file now, what lies beside it is
    // none of this Patch's business.
    if (hadPrevious && !imageRefused) how.old = dropOld(how, folder, previous);
    return status;
  }
  how.written = true;
  return files.syncFolder(folder.path);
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
    // The name is there, as a link to nothing: a file the user meant to
    // keep elsewhere, which "there is none" would hide.
    namespace fs = std::filesystem;
    std::error_code ec;
    if (missing && fs::is_symlink(fs::symlink_status(pathFromText(*name), ec))) {
      stored.kind = StoredChecksum::Kind::LinkToNothing;
      stored.linkTarget = textFromPath(fs::read_symlink(pathFromText(*name), ec));
    }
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
