// Copies one file into another through a small ring of buffers: the calling
// thread reads and hands each buffer to `onChunk` (to patch and checksum it),
// a second thread writes. Memory use is fixed, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "files/status.h"
#include "image/copy_files.h"

// The copy moves the file in buffers of this size, through a ring of this
// many: a byte at a buffer's edge, or at the ring's, is where a patch that
// falls across two buffers must still land.
inline constexpr std::size_t kCopyBufferSize = 256 * 1024;
inline constexpr std::size_t kCopyBuffers = 4;

struct CopyResult {
  files::Status read = files::Status::success();
  files::Status write = files::Status::success();
  // The hook's own failure, or ThreadNotStarted.
  files::Status other = files::Status::success();
  // Every range given was read to its end.
  bool complete = true;
  bool ok() const { return read.ok() && write.ok() && other.ok(); }
};

// Called on the reading thread for each buffer, in file order, before it is
// written: `data` holds `size` bytes of the source starting at `position`.
// A failure stops the copy.
using ChunkHook =
    std::function<files::Status(std::uint8_t* data, std::size_t size, std::uint64_t position)>;

// Reads the image to its end (a failed read is an error, never the end) and
// writes every byte to the copy at the same position. Stops at the first
// failure of either side or of the hook; the writing thread has always ended
// on return. Given `data`, reads only those ranges, each to its end, and
// writes nothing where the image has holes: `complete` then says whether
// every range was there to its end.
CopyResult copyThroughPipeline(CopyFiles& files, const ChunkHook& onChunk,
                               const std::vector<files::ByteRange>* data = nullptr);
