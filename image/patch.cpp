#include "image/patch.h"

#include <filesystem>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "files/status.h"
#include "image/patch_run.h"

namespace fs = std::filesystem;

namespace {

CopyTuning tuning;

// A refusal in the words that say what stopped it.
std::optional<PatchFailure> explained(const PatchJob&, std::optional<PatchFailure> failure) {
  if (!failure) return failure;
  // Every read of the copy reports its system's failure; a read without one
  // is the check's read of the code's two bytes, which came back short: the
  // image ends inside the code, as it does for an offset past its end.
  if (failure->step == PatchStep::ReadImage && !failure->cause)
    failure->step = PatchStep::OffsetPastEnd;
  return failure;
}

}  // namespace

void tuneCopying(const CopyTuning& t) {
  tuning = t;
}

CopyPlan copyPlan(const PatchJob& job) {
  CopyPlan plan = job.copy;
  if (!plan.firstWay) plan.firstWay = tuning.firstWay;
  if (!plan.kernelChunk) plan.kernelChunk = tuning.kernelChunk;
  return plan;
}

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
