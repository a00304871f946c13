#include "image/patch.h"

#include <filesystem>

#include "base/messages.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/file_io.h"
#include "image/temp_file.h"

namespace fs = std::filesystem;

namespace {

PatchFailure at(PatchStep step, std::string detail = {}) {
  return {step, std::nullopt, std::move(detail)};
}

PatchFailure at(PatchStep step, const fileio::Status& status, std::string detail = {}) {
  return {step, status.failure(), std::move(detail)};
}

PatchResult failedBefore(PatchFailure failure) {
  PatchResult result;
  result.failure = std::move(failure);
  return result;
}

}  // namespace

CopySpec copySpec(const PatchJob& job) {
  return {job.offset, job.code, job.makeChecksum, job.firstWay.value_or(firstCopyWay()),
          job.progress};
}

std::string PatchResult::error() const {
  return failure ? text::patchFailure(*failure) : std::string();
}

PatchResult patchImage(const PatchJob& job) {
  // A link to the image stays a link: the file it points to is replaced.
  std::error_code ec;
  const fs::path target = fs::canonical(pathFromText(job.imagePath), ec);
  if (ec == std::errc::filename_too_long) return failedBefore(at(PatchStep::ImagePathTooLong));
  if (ec) return failedBefore(at(PatchStep::FindImage));
  const fs::path folder = target.parent_path();
  // A rename needs only the folder's write right, so an image that the user
  // made read-only after loading it would be replaced all the same.
  if (fileio::isReadOnlyForUser(target)) return failedBefore(at(PatchStep::CheckImage));

  // Declared before every temporary file, so that each is cleaned up while
  // its folder is still ours.
  fileio::FolderClaims claims;
  const fs::path tempPath = pathFromText(job.tempName);
  if (!claims.claim(folderOf(tempPath))) return failedBefore(at(PatchStep::ClaimFolder));

  fileio::InputFile image;
  fileio::Status status = image.open(target);
  if (!status) return failedBefore(at(PatchStep::OpenImage, status));
  fileio::FileAttributes attributes;
  status = image.attributes(attributes);
  if (!status) return failedBefore(at(PatchStep::ReadImageAttributes, status));

  TempFile temp(tempPath);
  fileio::OutputFile copy;
  status = temp.create(copy, attributes.id);
  if (!status) {
    return failedBefore(at(PatchStep::CreateTemp, status, job.tempName));
  }

  PatchResult result;
  const CopySpec spec = copySpec(job);
  const CopyOutcome copied = makePatchedCopy(image, copy, spec);
  if (!copied.ok()) return failedBefore(at(*copied.failedStep, copied.status, job.tempName));
  result.checksum = copied.checksum;
  result.way = copied.way;
  // Elsewhere the image is kept open until its replacement is on the disk.
  if (!fileio::openFilesMayBeReplaced()) image.close();
  status = finishCopy(copy, attributes);
  if (!status) {
    return failedBefore(at(PatchStep::SaveTemp, status, job.tempName));
  }

  bool mustStage = false;
  status = temp.moveOver(target, mustStage);
  if (!status && mustStage) {
    // rename() cannot cross file systems (nor, on Windows, should a copy
    // move between folders), and copying over the image would leave it
    // half-written if we died midway. So the copy is staged once more beside
    // the image, where a rename can replace it atomically.
    if (!claims.claim(folder)) return failedBefore(at(PatchStep::ClaimFolder));
    TempFile staged(folder / tempPath.filename());
    fileio::InputFile source;
    fileio::OutputFile stage;
    status = source.open(temp.path());
    if (status) status = staged.create(stage, attributes.id);
    if (!status) return failedBefore(at(PatchStep::StageCopy, status));
    // The same engine, from the finished copy: the kernel copies between two
    // file systems where it can. The code is in the copy already, so putting
    // it in again changes nothing, and the staged copy's checksum must be
    // the first one's.
    CopySpec restage = spec;
    restage.progress = nullptr;
    const CopyOutcome restaged = makePatchedCopy(source, stage, restage);
    if (!restaged.ok()) return failedBefore(at(PatchStep::StageCopy, restaged.status));
    if (job.makeChecksum && restaged.checksum != result.checksum) {
      return failedBefore(
          at(PatchStep::StageCopy, fileio::Status::failure(FileError::CopyDiffers)));
    }
    result.way = restaged.way;
    status = finishCopy(stage, attributes);
    if (!status) return failedBefore(at(PatchStep::StageCopy, status));
    status = staged.moveOver(target, mustStage);
  }
  if (!status) return failedBefore(at(PatchStep::ReplaceImage, status));

  result.replaced = true;
  status = fileio::syncFolder(folder);
  // The old image's blocks are freed now, after the wait.
  image.close();
  if (!status) {
    result.failure = at(PatchStep::SyncFolder, status);
    return result;
  }
  if (job.makeChecksum) {
    // Throws, to the exception box, for a file name without a dot.
    status = writeChecksumFile(job.imagePath, result.checksum, claims, attributes.id);
    if (!status) {
      result.failure = at(PatchStep::ChecksumFile, status, checksumFileName(job.imagePath));
    }
  }
  return result;
}
