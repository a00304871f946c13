// What both platforms' file services share.
#include "image/file_io.h"

#include "base/messages.h"

namespace fileio {

std::string Status::reason() const {
  return text::fileReason(*failure_);
}

}  // namespace fileio
