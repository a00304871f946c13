// The kernel's own ways to copy a file (kernel_copy_posix.cpp,
// kernel_copy_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file.h"

namespace fileio {

// The kernel's own ways to copy a file, where the system has them (Linux).
// Where it has none, or this pair of files cannot be copied so (another file
// system, one that cannot share blocks, a descriptor it refuses), each fails
// with FileError::NotSupportedHere; any other failure is the files' own.
//
// Makes the empty `to` share all of `from`'s blocks (FICLONE): a copy of any
// size at once, which the file system keeps apart from the original when
// either is written.
Status cloneInto(InputFile& from, OutputFile& to);
// Copies up to `size` bytes at `offset` of `from` to the same place in `to`
// without passing them through the process (copy_file_range); `copied` is
// what one call moved, 0 at the end of `from`.
Status copyRangeInto(InputFile& from, OutputFile& to, std::uint64_t offset, std::size_t size,
                     std::size_t& copied);

}  // namespace fileio
