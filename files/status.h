// The file services of files/, which reading and patching an image need:
// every failure comes back as a Status holding what went wrong as a value
// (base/failure.h); nothing in files/ throws or shows anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/failure.h"

namespace files {

class Status {
 public:
  static Status success() { return Status(); }
  static Status failure(FileFailure failure) { return Status(std::move(failure)); }
  static Status failure(FileError kind, std::uint32_t systemCode = 0, std::string detail = {}) {
    return Status(FileFailure{kind, systemCode, std::move(detail)});
  }

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  // Set only on failure.
  const FileFailure& failure() const { return *failure_; }
  // The failure in the user's words (base/failure_text.h).
  std::string reason() const;

 private:
  Status() = default;
  explicit Status(FileFailure failure) : failure_(std::move(failure)) {}
  std::optional<FileFailure> failure_;
};

}  // namespace files
