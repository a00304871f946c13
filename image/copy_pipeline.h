// Copies one file into another through a small ring of buffers: the calling
// thread reads and hands each buffer to `onChunk` (to patch and checksum it),
// a second thread writes. Memory use is fixed, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "image/file_io.h"

struct CopyResult {
  fileio::Status read = fileio::Status::success();
  fileio::Status write = fileio::Status::success();
  bool ok() const { return read.ok() && write.ok(); }
};

// Called on the reading thread for each buffer, in file order, before it is
// written: `data` holds `size` bytes of the source starting at `position`.
using ChunkHook = std::function<void(std::uint8_t* data, std::size_t size, std::uint64_t position)>;

// Reads `from` to its end (a failed read is an error, never the end) and
// writes every byte to `to`, starting its writeback as it goes. Stops at the
// first failure of either side.
CopyResult copyThroughPipeline(fileio::InputFile& from, fileio::OutputFile& to,
                               const ChunkHook& onChunk);
