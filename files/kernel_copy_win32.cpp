// Windows has no clone that the tool takes: the copy is the tool's own.
#include "files/kernel_copy.h"
#include "files/win32_calls.h"

namespace files {

// A block clone (FSCTL_DUPLICATE_EXTENTS_TO_FILE, ReFS and Dev Drive) is not
// made here: it could not be tried on such a volume, and an untried way of
// copying does not touch users' images.

Status cloneInto(InputFile&, OutputFile&) {
  return Status::failure(FileError::NotSupportedHere);
}

Status extentsOf(const InputFile&, std::uint64_t, std::vector<Extent>& out) {
  out.clear();
  return Status::failure(FileError::NotSupportedHere);
}

Status extentsOf(const OutputFile&, std::uint64_t, std::vector<Extent>& out) {
  out.clear();
  return Status::failure(FileError::NotSupportedHere);
}

}  // namespace files
