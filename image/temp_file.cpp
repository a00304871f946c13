#include "image/temp_file.h"

#include "base/path_text.h"

namespace fs = std::filesystem;

TempFile::~TempFile() {
  if (created_ && stillOurs()) fileio::removeFile(path_);
}

fileio::Status TempFile::create(fileio::OutputFile& out,
                                std::optional<fileio::FileId> protectedFile,
                                std::uint32_t posixMode) {
  if (protectedFile && fileio::entryId(path_) == protectedFile)
    return fileio::Status::failure(FileError::TempIsTheImage);
  fileio::Status status = out.createFresh(path_, posixMode);
  created_ = status.ok();
  if (status) status = out.identity(id_);
  return status;
}

bool TempFile::stillOurs() const {
  return fileio::entryId(path_) == id_;
}

fileio::Status TempFile::moveOver(const fs::path& target, bool& mustStage) {
  mustStage = false;
  if (!stillOurs()) {
    created_ = false;
    return fileio::Status::failure(FileError::TempReplaced, 0, textFromPath(path_.filename()));
  }
  fileio::Status status = fileio::replaceFile(path_, target, mustStage);
  if (status) created_ = false;
  return status;
}

fileio::Status finishCopy(fileio::OutputFile& out, const fileio::FileAttributes& replaced) {
  fileio::Status status = out.copyAttributes(replaced);
  if (status) status = out.sync();
  fileio::Status closed = out.close();
  return status ? closed : status;
}

fs::path folderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

fileio::Status folderBusy() {
  return fileio::Status::failure(FileError::FolderBusy);
}
