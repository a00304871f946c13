// Windows takes no lease: the image is held open from the first step to the
// replacement, denying other programs writes, which tells the same.
#include "files/lease.h"

namespace files {

struct ReadLease::Impl {};

ReadLease::ReadLease() : impl_(std::make_unique<Impl>()) {}
ReadLease::~ReadLease() = default;

LeaseTaken ReadLease::take(const InputFile&, std::function<void()>) {
  return LeaseTaken::NotHere;
}

bool ReadLease::whileWhole(const std::function<void()>& step) {
  step();
  return true;
}

bool ReadLease::whole() {
  return false;
}

bool ReadLease::broken() const {
  return false;
}

void ReadLease::release() {}

}  // namespace files
