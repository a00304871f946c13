/*
 * Picks a batch's final exit status by rank, not by number: worse(1, 3) is 1, as unchanged
 * outranks partly done.
 */
#include "cli/exit_status.h"

namespace cli {

int worse(int a, int b) {
  auto rank = [](int status) {
    switch (status) {
      case kUsage:
        return 6;
      case kInterrupted:
        return 5;
      case kOutputFailed:
        return 4;
      case kNoSuchSize:
        return 3;
      case kUnchanged:
        return 2;
      case kPartlyDone:
        return 1;
      default:
        return 0;
    }
  };
  return rank(a) >= rank(b) ? a : b;
}

}  // namespace cli
