#include "image/patch.h"

#include <filesystem>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "files/status.h"
#include "image/replacement.h"

namespace fs = std::filesystem;

CopySpec copySpec(const PatchJob& job) {
  return {job.offset,   job.code,       job.makeChecksum, job.firstWay.value_or(CopyWay::Clone),
          job.progress, job.kernelChunk};
}

std::string PatchResult::error() const {
  return failure ? text::patchFailure(*failure) : std::string();
}

PatchResult patchImage(const PatchJob& job) {
  return Replacement(job).run();
}

std::optional<PatchFailure> checkPatch(const PatchJob& job) {
  return Replacement(job).check();
}
