// The kernel's clone of a file and the maps of files (kernel_copy_posix.cpp,
// kernel_copy_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/file.h"

namespace files {

// The kernel's clone, where the system has one (Linux). Where it has none,
// or this pair of files cannot be cloned (another file system, one that
// cannot share blocks, a descriptor it refuses), it fails with
// FileError::NotSupportedHere; any other failure is the files' own.
//
// Makes the empty `to` share all of `from`'s blocks (FICLONE): a copy of any
// size at once, which the file system keeps apart from the original when
// either is written.
Status cloneInto(InputFile& from, OutputFile& to);

// One piece of a file's map: `length` bytes at `logical` in the file lie at
// `physical` on the device. `certain`: the file system says nothing more of
// it than that it may be shared and may be the last (no delayed or unwritten
// allocation, no inline, compressed, encrypted or unaligned data, nothing
// unknown): only such a piece is evidence of where the bytes are.
struct Extent {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
  bool certain = false;
  bool operator==(const Extent&) const = default;
};

// The map of the file's first `length` bytes, after putting the file's data
// on the disk (FS_IOC_FIEMAP with FIEMAP_FLAG_SYNC): a hole has no piece.
// NotSupportedHere where the system gives no map, and on file systems other
// than XFS and btrfs, whose maps need not name the device's blocks.
Status extentsOf(const InputFile& file, std::uint64_t length, std::vector<Extent>& out);
Status extentsOf(const OutputFile& file, std::uint64_t length, std::vector<Extent>& out);

}  // namespace files
