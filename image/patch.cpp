#include "image/patch.h"

#include <filesystem>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "files/status.h"
#include "image/patch_run.h"

namespace fs = std::filesystem;

std::string PatchResult::error() const {
  return failure ? text::patchFailure(*failure) : std::string();
}

PatchResult patchImage(const PatchJob& job) {
  return PatchRun(job).run();
}

std::optional<PatchFailure> checkPatch(const PatchJob& job) {
  return PatchRun(job).check();
}
