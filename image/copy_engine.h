// How a Patch makes the patched copy of an image: the fastest way that the
// system and the file systems allow, each way falling back to the next only
// where it is not possible here at all.
//
//   Clone       the copy shares the image's blocks (FICLONE: XFS, btrfs):
//               a copy of any size in a moment, kept apart by the file
//               system from then on;
//   Pipeline    our own two-thread copy through a ring of buffers.
//
// Every way then writes the code into the copy and checks it: the copy's
// length is the image's as it was opened, and the code's bytes stand at the
// offset and the offset + 1 inside it. With a checksum asked for, a clone,
// whose bytes never pass through our buffers, is proved: where the maps of
// XFS and btrfs show the copy's blocks are the image's, by one read of the
// image; elsewhere by reading the finished copy back and the image once
// more, each on a thread of its own, the copy counting only when the two
// checksums agree. The pipeline checksums the bytes it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/failure.h"
#include "files/file.h"
#include "image/copy_files.h"

enum class CopyWay { Clone, Pipeline };

// "clone", "pipeline": the tests' and the benchmark's names.
const char* copyWayName(CopyWay way);
std::optional<CopyWay> copyWayNamed(std::string_view name);

// Told, on the copying thread, how many of the image's bytes are copied.
using CopyProgress = std::function<void(std::uint64_t copied, std::uint64_t length)>;

struct CopyPlan {
  std::uint32_t offset = 0;  // position of the code's low byte
  std::uint32_t code = 0;    // only the low 16 bits reach the copy
  bool checksum = false;
  // The way of copying tried first; unset, the clone. The model tests and
  // the benchmark name the pipeline to cover it on a file system that
  // clones; nothing the user can set reaches it.
  std::optional<CopyWay> firstWay;
  CopyProgress progress;  // may be empty; a throw from it ends the copy as CallbackFailed
};

struct CopyOutcome {
  CopyWay way = CopyWay::Pipeline;  // the way that made the copy
  // Where the copy failed (the image untouched): ReadImage, CopyImage,
  // WriteTemp or CheckCopy, with the file service's failure or the check's.
  std::optional<PatchStep> failedStep;
  files::Status status = files::Status::success();
  // The new image's CRC, when the plan asked for one.
  std::uint32_t checksum = 0;
  bool ok() const { return !failedStep; }
};

// Patches the bytes of `chunk` (one buffer of the copy) that hold positions
// `offset` and offset + 1 of the image, given that chunk[0] is image
// position `position`; the two bytes may fall into two successive chunks.
void patchChunk(std::uint8_t* chunk, std::size_t size, std::uint64_t position, std::uint32_t offset,
                std::uint32_t code);

// Makes `copy` (new and empty) the patched image `image`, as long as the
// image was when it was opened, starting with `plan.firstWay`. Flushes
// nothing and sets no attributes.
CopyOutcome makePatchedCopy(files::InputFile& image, files::OutputFile& copy, const CopyPlan& plan);
// The same through `files`, which a test may make misbehave.
CopyOutcome makePatchedCopy(CopyFiles& files, const CopyPlan& plan);
