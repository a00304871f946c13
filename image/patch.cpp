#include "image/patch.h"

#include <filesystem>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "files/status.h"
#include "image/patch_run.h"

namespace fs = std::filesystem;

namespace {

CopyTuning tuning;

}  // namespace

void tuneCopying(const CopyTuning& t) {
  tuning = t;
}

CopySpec copySpec(const PatchJob& job) {
  const CopyWay first = job.firstWay.value_or(tuning.firstWay.value_or(CopyWay::Clone));
  return {job.offset, job.code,     job.makeChecksum,
          first,      job.progress, job.kernelChunk ? job.kernelChunk : tuning.kernelChunk};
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
