#include "image/patch.h"

#include <filesystem>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "files/file.h"
#include "files/status.h"
#include "image/patch_run.h"
#include "image/temp_file.h"

namespace fs = std::filesystem;

namespace {

// A refusal in the words that say what stopped it.
std::optional<PatchFailure> explained(const PatchJob& job, std::optional<PatchFailure> failure) {
  if (!failure) return failure;
  // The image itself may be written, but its folder keeps another user's
  // file from being replaced: the folder is what stops the Patch.
  if (failure->step == PatchStep::CheckImage && failure->folder.empty()) {
    ReplaceFiles& files = job.files ? *job.files : ReplaceFiles::system();
    std::error_code ec;
    const fs::path image = files.resolve(pathFromText(job.imagePath), ec);
    if (!ec) {
      if (const std::optional<fs::path> folder = files.stickyFolderKeeping(image))
        failure->folder = folderForMessage(*folder);
    }
  }
  return failure;
}

}  // namespace

std::string PatchResult::error() const {
  return failure ? text::patchFailure(*failure) : std::string();
}

PatchResult patchImage(const PatchJob& job) {
  PatchResult result = PatchRun(job).run();
  if (!result.replaced) result.failure = explained(job, std::move(result.failure));
  return result;
}

std::optional<PatchFailure> checkPatch(const PatchJob& job) {
  return explained(job, PatchRun(job).check());
}
