#include "image/patch.h"

#include <filesystem>
#include <vector>

#include "base/messages.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/file_io.h"
#include "image/temp_file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStagingBufferSize = 256 * 1024;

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

void patchChunk(std::uint8_t* chunk, std::size_t size, std::uint64_t position, std::uint32_t offset,
                std::uint32_t code) {
  const std::uint64_t end = position + size;
  const std::uint64_t low = offset;
  const std::uint64_t high = low + 1;  // never wraps: 64-bit
  if (low >= position && low < end) chunk[low - position] = code & 0xFF;
  if (high >= position && high < end) chunk[high - position] = (code >> 8) & 0xFF;
}

CopyResult copyPatchedImage(fileio::InputFile& image, fileio::OutputFile& copy, const PatchJob& job,
                            std::uint32_t& checksum) {
  checksum = 0;
  return copyThroughPipeline(image, copy,
                             [&](std::uint8_t* data, std::size_t size, std::uint64_t position) {
                               patchChunk(data, size, position, job.offset, job.code);
                               if (job.makeChecksum)
                                 checksum = updateChecksum(checksum, data, size);
                             });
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
  // Only a read of 0 bytes is the end; a failed read is an error, never a
  // short image.
  const CopyResult copied = copyPatchedImage(image, copy, job, result.checksum);
  if (!copied.read) return failedBefore(at(PatchStep::ReadImage, copied.read));
  if (!copied.write) {
    return failedBefore(at(PatchStep::WriteTemp, copied.write, job.tempName));
  }
  image.close();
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
    // A plain copy: this path is the exception, and it stays on one thread.
    std::vector<std::uint8_t> buffer(kStagingBufferSize);
    while (status) {
      std::size_t got = 0;
      status = source.read(buffer.data(), buffer.size(), got);
      if (!status || got == 0) break;
      status = stage.write(buffer.data(), got);
    }
    if (status) status = finishCopy(stage, attributes);
    if (!status) {
      return failedBefore(at(PatchStep::StageCopy, status));
    }
    status = staged.moveOver(target, mustStage);
  }
  if (!status) return failedBefore(at(PatchStep::ReplaceImage, status));

  result.replaced = true;
  status = fileio::syncFolder(folder);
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
