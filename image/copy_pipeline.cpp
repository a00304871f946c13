#include "image/copy_pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// 256 KiB buffers were the fastest here: large enough that a system call
// costs little per byte, small enough to stay in the processor's cache
// between the reader's checksum and the writer's copy into the page cache.
constexpr std::size_t kBufferSize = kCopyBufferSize;
constexpr std::size_t kBuffers = kCopyBuffers;

struct Slot {
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBufferSize);
  std::size_t size = 0;
  std::uint64_t position = 0;
};

// The ring between the two threads: `filled` buffers have been handed to the
// writer, `written` of them have been written and are free again.
class Ring {
 public:
  std::array<Slot, kBuffers> slots;

  // Reader: waits for a free slot; null when the writer has failed.
  Slot* freeSlot() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return writerFailed_ || filled_ - written_ < kBuffers; });
    return writerFailed_ ? nullptr : &slots[filled_ % kBuffers];
  }
  void fill() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filled_;
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  // Writer: waits for a filled slot; null once the reader has finished and
  // everything is written.
  Slot* filledSlot() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || written_ < filled_; });
    return written_ < filled_ ? &slots[written_ % kBuffers] : nullptr;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
    changed_.notify_all();
  }
  void fail() {
    std::lock_guard<std::mutex> lock(mutex_);
    writerFailed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;
  std::size_t written_ = 0;
  bool finished_ = false;
  bool writerFailed_ = false;
};

}  // namespace

CopyResult copyThroughPipeline(CopyFiles& files, const ChunkHook& onChunk,
                               const std::vector<files::ByteRange>* data) {
  CopyResult result;
  Ring ring;
  files.expectSequentialRead();

  std::thread writer;
  try {
    writer = files.startThread([&] {
      while (Slot* slot = ring.filledSlot()) {
        result.write = files.writeCopy(slot->position, slot->data.data(), slot->size);
        if (!result.write) {
          ring.fail();
          return;
        }
        ring.release();
      }
    });
  } catch (...) {
    result.other = files::Status::failure(FileError::ThreadNotStarted);
    return result;
  }

  // At explicit positions: nothing else that reads the file (a checksum's
  // proof) can move where this copy reads. Without ranges, one that runs to
  // wherever the file ends.
  const std::vector<files::ByteRange> whole = {{0, UINT64_MAX}};
  bool stopped = false;
  for (const files::ByteRange& range : data ? *data : whole) {
    std::uint64_t position = range.start;
    while (!stopped && position < range.end) {
      Slot* slot = ring.freeSlot();
      if (!slot) {
        stopped = true;
        break;
      }
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(slot->data.size(), range.end - position));
      std::size_t got = 0;
      result.read = files.readImage(position, slot->data.data(), want, got);
      if (!result.read || got == 0) {
        // The end of the file; with ranges given, one that came too early.
        if (result.read && data) result.complete = false;
        stopped = !result.read || data != nullptr;
        break;
      }
      result.other = onChunk(slot->data.data(), got, position);
      if (!result.other) {
        stopped = true;
        break;
      }
      slot->size = got;
      slot->position = position;
      position += got;
      ring.fill();
    }
    if (stopped) break;
  }
  ring.finish();
  writer.join();
  return result;
}
