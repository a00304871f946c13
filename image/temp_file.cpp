#include "image/temp_file.h"

#include <algorithm>
#include <random>
#include <vector>

#include "base/number_text.h"
#include "base/path_text.h"

namespace fs = std::filesystem;

namespace {

// Another program (a virus scanner, an indexer, a backup) may hold the
// target open for a moment (Windows); the rename is tried again for about
// two seconds.
constexpr int kReplaceAttempts = 20;

// What may pass in a moment: another program's hold, or its pending
// removal of the target, which ends at its last close.
bool mayPass(const files::Status& status) {
  const FileError kind = status.failure().kind;
  return kind == FileError::HeldByAnotherProgram || kind == FileError::DeletePending;
}

}  // namespace

files::Status whyRefused(ReplaceFiles& files, const fs::path& path, const files::Status& refused) {
  if (refused) return refused;
  const FileFailure& failure = refused.failure();
  if (failure.kind != FileError::AccessDenied && failure.kind != FileError::HeldByAnotherProgram &&
      failure.kind != FileError::AlreadyExists)
    return refused;
  const files::Status probe = files.openForDelete(path);
  if (probe) {
    // Opened for deleting, so neither rights nor a pending removal stand in
    // the way: another program holds it, sharing delete. A name that is
    // there to be opened was not created anew for a reason of its own.
    if (failure.kind == FileError::AlreadyExists) return refused;
    return files::Status::failure(FileError::HeldByAnotherProgram, failure.systemCode);
  }
  switch (probe.failure().kind) {
    case FileError::HeldByAnotherProgram:
      return files::Status::failure(FileError::HeldByAnotherProgram, failure.systemCode);
    case FileError::AccessDenied:
      // The user may remove it, so what refuses is a removal still pending.
      if (files.rightsAllowRemoving(path))
        return files::Status::failure(FileError::DeletePending, failure.systemCode);
      return failure.kind == FileError::AccessDenied
                 ? files::Status::failure(FileError::AccessDenied, failure.systemCode)
                 : refused;
    case FileError::NotFound:
      // Gone since the refusal: a pending removal that has just ended.
      return files::Status::failure(FileError::DeletePending, failure.systemCode);
    default:
      return refused;
  }
}

TempFile::~TempFile() {
  remove();
}

files::Status TempFile::create(files::OutputFile& out, std::optional<files::FileId> protectedFile,
                               std::uint32_t posixMode) {
  if (protectedFile && files_.entryId(path_) == protectedFile)
    return files::Status::failure(FileError::TempIsTheImage);
  files::Status status = files_.createFresh(out, path_, posixMode);
  created_ = status.ok();
  // A leftover that another program holds, or has removed while it still
  // holds it, keeps the name: said as that program's, not as a file that
  // is simply there.
  return created_ ? madeBy(out) : whyRefused(files_, path_, status);
}

files::Status TempFile::createUnique(files::OutputFile& out, std::uint32_t posixMode) {
  const fs::path base = path_;
  std::random_device entropy;
  files::Status status = files::Status::failure(FileError::AlreadyExists);
  // A handful of names: eight random hex digits clash only with a folder
  // that someone fills on purpose.
  for (int attempt = 0; attempt < 16; ++attempt) {
    path_ = base;
    std::string tag(1, '.');
    tag += hexDigits(entropy(), 8);
    path_ += pathFromText(tag);
    status = files_.createNew(out, path_, posixMode);
    if (status || status.failure().kind != FileError::AlreadyExists) break;
  }
  created_ = status.ok();
  return created_ ? madeBy(out) : status;
}

files::Status TempFile::madeBy(const files::OutputFile& out) {
  files::FileStamp stamp;
  files::Status status = files_.stampOf(out, stamp);
  id_ = stamp.id;
  return status;
}

files::Status TempFile::check() const {
  std::optional<files::FileId> now;
  files::Status status = files_.lookUp(path_, now);
  if (status && now != id_)
    return files::Status::failure(FileError::TempReplaced, 0, textFromPath(path_.filename()));
  return status;
}

files::Status TempFile::moveOver(const fs::path& target, bool& mustStage,
                                 const std::function<files::Status()>& check,
                                 const std::function<void()>& afterRefusal) {
  mustStage = false;
  return retryMove(
      target, [&] { return files_.replace(path_, target, mustStage); }, check, afterRefusal);
}

files::Status TempFile::moveOverHeld(const fs::path& target, const files::InputFile& copy,
                                     files::InputFile& renamed,
                                     const std::function<files::Status()>& check) {
  return retryMove(target, [&] { return files_.renameHeld(path_, copy, target, renamed); }, check,
                   {});
}

files::Status TempFile::retryMove(const fs::path& target,
                                  const std::function<files::Status()>& move,
                                  const std::function<files::Status()>& check,
                                  const std::function<void()>& afterRefusal) {
  files::Status status = files::Status::success();
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (attempt > 0) files_.pauseBeforeRetry();
    status = this->check();
    if (!status) {
      // Another Patch's file is never removed as ours.
      if (status.failure().kind == FileError::TempReplaced) created_ = false;
      return status;
    }
    // A program that retries its own write while the target is held may
    // have written in the pause: the check comes before every attempt.
    if (check) {
      status = check();
      if (!status) return status;
    }
    status = move();
    if (status) {
      created_ = false;
      return status;
    }
    // A system without the move says so at the first attempt.
    if (status.failure().kind == FileError::NotSupportedHere) break;
    // A refusal for the user's rights is said at once.
    status = whyRefused(files_, target, status);
    if (!mayPass(status)) break;
    if (afterRefusal) afterRefusal();
  }
  return status;
}

files::Status TempFile::exchangeWith(const fs::path& target, const files::FileId& atTarget) {
  files::Status status = check();
  if (!status) {
    if (status.failure().kind == FileError::TempReplaced) created_ = false;
    return status;
  }
  status = files_.exchange(path_, target);
  if (status) id_ = atTarget;
  return status;
}

files::Status TempFile::remove() {
  if (!created_) return files::Status::success();
  files::Status status = check();
  if (!status && status.failure().kind == FileError::TempReplaced) {
    created_ = false;
    return files::Status::success();
  }
  // Where the name cannot even be looked up, it is still removed: under
  // the folder's claim nothing but this Patch makes a file of that name.
  // Tried once: a file that could not be removed is reported as left,
  // not removed behind the report's back.
  created_ = false;
  return files_.remove(path_);
}

files::Status finishCopy(files::OutputFile& out, const files::FileAttributes& replaced,
                         ReplaceFiles& files) {
  files::Status status = files.copyAttributes(out, replaced);
  if (status) status = files.sync(out);
  return status;
}

files::Status leftoverMayBeReplaced(const fs::path& path, files::InputFile& image,
                                    std::uint64_t length, std::uint64_t codeOffset,
                                    ReplaceFiles& files) {
  // Nothing there, a link (never followed) or what is no file of anyone's
  // data; a folder is refused before this is asked.
  if (!files.isRegularFile(path)) return files::Status::success();
  files::InputFile leftover;
  files::Status status = files.open(leftover, path);
  if (!status)
    return status.failure().kind == FileError::NotFound ? files::Status::success() : status;
  std::uint64_t size = 0;
  status = files.size(leftover, size);
  if (!status) return status;
  const auto notACopy = [] { return files::Status::failure(FileError::LeftoverNotACopy); };
  if (size > length) return notACopy();
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> theirs(kPiece);
  std::vector<std::uint8_t> ours(kPiece);
  for (std::uint64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size - at));
    std::size_t gotTheirs = 0;
    std::size_t gotOurs = 0;
    status = files.readAt(leftover, at, theirs.data(), want, gotTheirs);
    if (status) status = files.readAt(image, at, ours.data(), want, gotOurs);
    if (!status) return status;
    if (gotTheirs == 0) break;
    if (gotOurs < gotTheirs) return notACopy();
    for (std::size_t i = 0; i < gotTheirs; ++i) {
      const std::uint64_t where = at + i;
      // Zeros: a copy's blocks that a power cut caught before they were
      // written.
      if (theirs[i] != ours[i] && theirs[i] != 0 && where != codeOffset && where != codeOffset + 1)
        return notACopy();
    }
    at += gotTheirs;
  }
  return files::Status::success();
}

files::Status folderBusy(const fs::path& folder) {
  return files::Status::failure(FileError::FolderBusy, 0, folderForMessage(folder));
}

std::string folderForMessage(const fs::path& folder) {
  std::error_code ec;
  fs::path shown = fs::absolute(folder, ec).lexically_normal();
  if (ec) return textFromPath(folder);
  if (!shown.has_filename() && shown != shown.root_path()) shown = shown.parent_path();
  return textFromPath(shown);
}
