// velmora-cli's exit statuses, and the one a batch ends with.
#pragma once

namespace cli {

// The exit statuses, and which wins in a batch: 2, 130, 4, 5, 1, 3, 0.
enum ExitStatus : int {
  kDone = 0,
  kUnchanged = 1,     // an image was left as it was
  kUsage = 2,         // bad usage or configuration
  kPartlyDone = 3,    // an image was replaced, something after it was not done
  kOutputFailed = 4,  // what was to be written could not be (a full disk, a broken pipe)
  kNoSuchSize = 5,    // an image's stored code names no size, and it was left as it was
  kInterrupted = 130,
};
// The status of a batch in which `a` and `b` happened.
int worse(int a, int b);

}  // namespace cli
