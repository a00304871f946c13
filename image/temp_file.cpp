#include "image/temp_file.h"

#include <random>

#include "base/number_text.h"
#include "base/path_text.h"

namespace fs = std::filesystem;

namespace {

// Another program (a virus scanner, an indexer, a backup) may hold the
// target open for a moment (Windows); the rename is tried again for about
// two seconds.
constexpr int kReplaceAttempts = 20;

}  // namespace

TempFile::~TempFile() {
  remove();
}

fileio::Status TempFile::create(fileio::OutputFile& out,
                                std::optional<fileio::FileId> protectedFile,
                                std::uint32_t posixMode) {
  if (protectedFile && fileio::entryId(path_) == protectedFile)
    return fileio::Status::failure(FileError::TempIsTheImage);
  fileio::Status status = files_.createFresh(out, path_, posixMode);
  created_ = status.ok();
  return created_ ? madeBy(out) : status;
}

fileio::Status TempFile::createUnique(fileio::OutputFile& out, std::uint32_t posixMode) {
  const fs::path base = path_;
  std::random_device entropy;
  fileio::Status status = fileio::Status::failure(FileError::AlreadyExists);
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

fileio::Status TempFile::madeBy(const fileio::OutputFile& out) {
  fileio::FileStamp stamp;
  fileio::Status status = files_.stampOf(out, stamp);
  id_ = stamp.id;
  return status;
}

fileio::Status TempFile::check() const {
  std::optional<fileio::FileId> now;
  fileio::Status status = files_.lookUp(path_, now);
  if (status && now != id_)
    return fileio::Status::failure(FileError::TempReplaced, 0, textFromPath(path_.filename()));
  return status;
}

fileio::Status TempFile::moveOver(const fs::path& target, bool& mustStage,
                                  const std::function<fileio::Status()>& check) {
  mustStage = false;
  fileio::Status status = fileio::Status::success();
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
    status = files_.replace(path_, target, mustStage);
    if (status) {
      created_ = false;
      return status;
    }
    if (status.failure().kind != FileError::HeldByAnotherProgram) break;
  }
  return status;
}

fileio::Status TempFile::moveOverHeld(const fs::path& target, fileio::InputFile& renamed) {
  fileio::Status status = check();
  if (!status) {
    if (status.failure().kind == FileError::TempReplaced) created_ = false;
    return status;
  }
  status = files_.renameHeld(path_, target, renamed);
  if (status) created_ = false;
  return status;
}

fileio::Status TempFile::exchangeWith(const fs::path& target, const fileio::FileId& atTarget) {
  fileio::Status status = check();
  if (!status) {
    if (status.failure().kind == FileError::TempReplaced) created_ = false;
    return status;
  }
  status = files_.exchange(path_, target);
  if (status) id_ = atTarget;
  return status;
}

fileio::Status TempFile::remove() {
  if (!created_) return fileio::Status::success();
  fileio::Status status = check();
  if (!status && status.failure().kind == FileError::TempReplaced) {
    created_ = false;
    return fileio::Status::success();
  }
  // Where the name cannot even be looked up, it is still removed: under
  // the folder's claim nothing but this Patch makes a file of that name.
  // Tried once: a file that could not be removed is reported as left,
  // not removed behind the report's back.
  created_ = false;
  return files_.remove(path_);
}

fileio::Status finishCopy(fileio::OutputFile& out, const fileio::FileAttributes& replaced,
                          ReplaceFiles& files) {
  fileio::Status status = out.copyAttributes(replaced);
  if (status) status = files.sync(out);
  return status;
}

fileio::Status folderBusy(const fs::path& folder) {
  return fileio::Status::failure(FileError::FolderBusy, 0, folderForMessage(folder));
}

std::string folderForMessage(const fs::path& folder) {
  std::error_code ec;
  fs::path shown = fs::absolute(folder, ec).lexically_normal();
  if (ec) return textFromPath(folder);
  if (!shown.has_filename() && shown != shown.root_path()) shown = shown.parent_path();
  return textFromPath(shown);
}
