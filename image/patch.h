// Writes a pool code into an image through a patched copy that replaces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/failure.h"
#include "image/copy_pipeline.h"
#include "image/file_io.h"
#include "image/temp_file.h"

struct PatchJob {
  std::string imagePath;
  std::uint32_t offset = 0;  // position of the code's low byte
  std::uint32_t code = 0;    // only the low 16 bits reach the image
  bool makeChecksum = false;
  // The copy is first written here, relative to the current folder.
  std::string tempName = kTempFileName;
};

struct PatchResult {
  // True once the patched copy stands under the image's name.
  bool replaced = false;
  // Where the Patch stopped (the image as it was), or after the replacement
  // what it did not do (the folder's flush, the checksum file).
  std::optional<PatchFailure> failure;
  // CRC of the new image, when the job asked for it.
  std::uint32_t checksum = 0;

  // The failure in the user's words, without the image's state; empty when
  // there was none.
  std::string error() const;
};

// Patches the bytes of `chunk` (one buffer of the copy) that hold positions
// `offset` and offset + 1 of the image, given that chunk[0] is image
// position `position`; the two bytes may fall into two successive chunks.
void patchChunk(std::uint8_t* chunk, std::size_t size, std::uint64_t position, std::uint32_t offset,
                std::uint32_t code);

// Copies an open image into an open file, patching and (when the job asks
// for it) checksumming on the way, in one pass. Used by patchImage; on its own
// it writes no attributes and flushes nothing.
CopyResult copyPatchedImage(fileio::InputFile& image, fileio::OutputFile& copy, const PatchJob& job,
                            std::uint32_t& checksum);

// Copies the image to the temporary file, patching and checksumming on the
// way, flushes it and renames it over the image (staging it again in the
// image's folder when the temporary file lies on another file system), then
// writes the checksum file when the job asks for it. Until that rename the
// image is never touched: on any failure it stays as it was and the
// temporary files are removed.
//
// One Patch at a time works in a folder: each folder that gets a temporary
// file is claimed first, and a Patch that finds one claimed by another
// process stops before it touches anything. Throws Exception, after the
// image was replaced, when a checksum is asked for and the image's file name
// has no dot.
PatchResult patchImage(const PatchJob& job);
