#include "image/copy_engine.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "files/kernel_copy.h"
#include "image/copy_pipeline.h"

using files::Status;

namespace {

// What a checksum reader reads at a time.
constexpr std::size_t kReadBuffer = kCopyBufferSize;

Status failure(FileError kind) {
  return Status::failure(kind);
}

bool notHere(const Status& status) {
  return !status && status.failure().kind == FileError::NotSupportedHere;
}

// Tells the job's progress report how far the copy has got. The report is
// the caller's code (velmora-cli's allocates a line): whatever it throws
// ends this copy as a failure of its own, never a thread left waiting.
Status report(const CopyPlan& plan, std::uint64_t copied, std::uint64_t length) {
  if (!plan.progress) return Status::success();
  try {
    plan.progress(copied, length);
  } catch (...) {
    return failure(FileError::CallbackFailed);
  }
  return Status::success();
}

using ReadAt = std::function<Status(std::uint64_t, std::uint8_t*, std::size_t, std::size_t&)>;
using Ranges = std::vector<files::ByteRange>;

// The CRC from `crc` over [from, to) of a hole, which reads as zeros,
// without reading it: the code's bytes that fall there put in where
// `codeFrom` is given.
std::uint32_t checksumOfHole(std::uint32_t crc, std::uint64_t from, std::uint64_t to,
                             const CopyPlan* codeFrom) {
  if (codeFrom) {
    for (std::uint64_t position = codeFrom->offset; position <= codeFrom->offset + 1ULL;
         ++position) {
      if (position < from || position >= to) continue;
      crc = extendChecksumWithZeros(crc, position - from);
      const std::uint8_t byte =
          position == codeFrom->offset ? codeFrom->code & 0xFF : (codeFrom->code >> 8) & 0xFF;
      crc = updateChecksum(crc, &byte, 1);
      from = position + 1;
    }
  }
  return extendChecksumWithZeros(crc, to - from);
}

// Whether the ranges are the whole of a file `length` bytes long: a file
// without holes.
bool dense(const Ranges& data, std::uint64_t length) {
  return length == 0 || (data.size() == 1 && data[0].start == 0 && data[0].end == length);
}

// The CRC of a file's first `length` bytes as one reader finds them, the
// code put in first where `plan` is given; `got` short of `length` when the
// file ended before (or the copy stopped).
struct Reading {
  Status status = Status::success();
  std::uint32_t crc = 0;
  std::uint64_t got = 0;
  // The file holds more than `length` bytes (asked only of the image).
  bool longer = false;
};

// `toItsEnd` also looks past `length`: an image that grew while it was
// copied is not the image that was copied. Given `data`, only those ranges
// are read; the holes between them count as zeros. From `from` on, when
// given, with the register starting at 0 there: `got` then counts from 0.
Reading checksumOf(const ReadAt& readAt, std::uint64_t length, const CopyPlan* codeFrom,
                   bool toItsEnd, const Ranges* data = nullptr, std::uint64_t from = 0) {
  Reading r;
  r.got = from;
  std::vector<std::uint8_t> buffer(kReadBuffer);
  // Reads on from r.got to `end`; false where the file ended before.
  const auto readTo = [&](std::uint64_t end) {
    while (r.got < end) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - r.got));
      std::size_t got = 0;
      r.status = readAt(r.got, buffer.data(), want, got);
      if (!r.status || got == 0) return false;
      if (codeFrom) patchChunk(buffer.data(), got, r.got, codeFrom->offset, codeFrom->code);
      r.crc = updateChecksum(r.crc, buffer.data(), got);
      r.got += got;
    }
    return true;
  };
  const Ranges whole = {{from, length}};
  for (const files::ByteRange& range : data ? *data : whole) {
    if (range.end <= from || range.start >= length) continue;
    const std::uint64_t start = std::max(range.start, from);
    r.crc = checksumOfHole(r.crc, r.got, start, codeFrom);
    r.got = start;
    if (!readTo(std::min(range.end, length))) return r;
  }
  r.crc = checksumOfHole(r.crc, r.got, length, codeFrom);
  r.got = length;
  if (toItsEnd) {
    std::size_t more = 0;
    r.status = readAt(length, buffer.data(), 1, more);
    r.longer = more > 0;
  }
  return r;
}

// The two readers that prove a clone: the copy as it stands and the image
// with the code put in, each on a thread of its own.
class Proof {
 public:
  // `imageData` and `copyData`: where each holds data, for a sparse image.
  Proof(CopyFiles& files, std::uint64_t length, const CopyPlan& plan,
        const Ranges* imageData = nullptr, const Ranges* copyData = nullptr) {
    // A thread that the system will not start ends the proof, not the tool.
    try {
      copyReader_ = files.startThread([this, &files, length, copyData] {
        copyRead_ =
            checksumOf([&](std::uint64_t at, std::uint8_t* data, std::size_t size,
                           std::size_t& got) { return files.readCopy(at, data, size, got); },
                       length, nullptr, false, copyData);
      });
      imageReader_ = files.startThread([this, &files, &plan, length, imageData] {
        imageRead_ =
            checksumOf([&](std::uint64_t at, std::uint8_t* data, std::size_t size,
                           std::size_t& got) { return files.readImage(at, data, size, got); },
                       length, &plan, true, imageData);
      });
    } catch (...) {
      // std::thread says std::system_error; a thread of a file system given
      // for a test may say anything.
      started_ = false;
    }
  }
  bool started() const { return started_; }
  ~Proof() { join(); }
  Proof(const Proof&) = delete;
  Proof& operator=(const Proof&) = delete;

  void join() {
    if (copyReader_.joinable()) copyReader_.join();
    if (imageReader_.joinable()) imageReader_.join();
  }

  // After join(): where the proof fails, and the checksum when it holds.
  CopyOutcome verdict(std::uint64_t length) const {
    CopyOutcome out;
    if (!started_) {
      // The reading that did start may still be running: nothing of it is
      // looked at.
      out.failedStep = PatchStep::CopyImage;
      out.status = failure(FileError::ThreadNotStarted);
      return out;
    }
    if (!imageRead_.status) {
      out.failedStep = PatchStep::ReadImage;
      out.status = imageRead_.status;
    } else if (imageRead_.got != length || imageRead_.longer) {
      out.failedStep = PatchStep::CheckCopy;
      out.status = failure(FileError::ImageChangedMeanwhile);
    } else if (!copyRead_.status) {
      out.failedStep = PatchStep::WriteTemp;
      out.status = copyRead_.status;
    } else if (copyRead_.got != length) {
      out.failedStep = PatchStep::CheckCopy;
      out.status = failure(FileError::CopyIncomplete);
    } else if (copyRead_.crc != imageRead_.crc) {
      out.failedStep = PatchStep::CheckCopy;
      out.status = failure(FileError::CopyDiffers);
    }
    out.checksum = copyRead_.crc;
    return out;
  }

 private:
  Reading copyRead_, imageRead_;
  std::thread copyReader_, imageReader_;
  bool started_ = true;
};

// Writes the code's bytes that lie in [from, to) into the copy.
Status writeCode(CopyFiles& files, std::uint64_t from, std::uint64_t to, const CopyPlan& plan) {
  const std::uint64_t low = plan.offset;
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(plan.code & 0xFF),
                                 static_cast<std::uint8_t>((plan.code >> 8) & 0xFF)};
  for (std::uint64_t position = low; position <= low + 1; ++position) {
    if (position < from || position >= to) continue;
    Status status = files.writeCopy(position, &bytes[position - low], 1);
    if (!status) return status;
  }
  return Status::success();
}

// The check every way ends with: the copy is as long as the image was when
// it was opened, and holds the code at the offset and the offset + 1 that
// lie inside it.
CopyOutcome checkCopy(CopyFiles& files, std::uint64_t length, const CopyPlan& plan) {
  CopyOutcome out;
  std::uint64_t size = 0;
  Status status = files.copySize(size);
  if (status && size != length) status = failure(FileError::CopyIncomplete);
  for (std::uint64_t position = plan.offset; status && position <= plan.offset + 1ULL; ++position) {
    if (position >= length) break;
    std::uint8_t byte = 0;
    std::size_t got = 0;
    status = files.readCopy(position, &byte, 1, got);
    const std::uint8_t wanted =
        position == plan.offset ? plan.code & 0xFF : (plan.code >> 8) & 0xFF;
    if (status && (got != 1 || byte != wanted)) status = failure(FileError::CopyIncomplete);
  }
  if (!status) {
    out.failedStep = status.failure().kind == FileError::CopyIncomplete ? PatchStep::CheckCopy
                                                                        : PatchStep::WriteTemp;
    out.status = status;
  }
  return out;
}

CopyOutcome failedAt(PatchStep step, Status status) {
  CopyOutcome out;
  out.failedStep = step;
  out.status = std::move(status);
  return out;
}

// A failure of the clone: a write that the disk refused, else a failure of
// the copying as such (a read error looks the same).
PatchStep cloneStep(const Status& status) {
  switch (status.failure().kind) {
    case FileError::DiskFull:
    case FileError::QuotaExceeded:
    case FileError::TooLarge:
    case FileError::ReadOnlyDisk:
      return PatchStep::WriteTemp;
    default:
      return PatchStep::CopyImage;
  }
}

// The proof of a finished copy of a sparse image: each file's holes taken
// from the file system, read as zeros.
CopyOutcome proveSparse(CopyFiles& files, std::uint64_t length, const CopyPlan& plan,
                        const Ranges& imageData) {
  Ranges copyData;
  Status status = files.copyData(length, copyData);
  if (!status) return failedAt(PatchStep::WriteTemp, status);
  Proof proof(files, length, plan, &imageData, &copyData);
  proof.join();
  return proof.verdict(length);
}

// A map as runs of the device: neighbouring pieces that continue each other
// both in the file and on the device are one run. A file system may cut an
// extent where only its bookkeeping changed (XFS does where a clone's block
// stops being shared), which moves no byte.
std::vector<files::Extent> physicalRuns(const std::vector<files::Extent>& map) {
  std::vector<files::Extent> runs;
  for (const files::Extent& e : map) {
    if (!runs.empty()) {
      files::Extent& last = runs.back();
      if (last.certain && e.certain && last.logical + last.length == e.logical &&
          last.physical + last.length == e.physical) {
        last.length += e.length;
        continue;
      }
    }
    runs.push_back(e);
  }
  return runs;
}

// What a map covers of the first `length` bytes, in order.
Ranges coveredBy(const std::vector<files::Extent>& map, std::uint64_t length) {
  Ranges out;
  for (const files::Extent& e : map)
    if (e.logical < length) out.push_back({e.logical, std::min(e.logical + e.length, length)});
  return out;
}

// Where both maps put the copy's bytes in the very blocks of the image, at
// the same places, and where neither file has blocks at all (a hole in
// both): the bytes there are the image's, whatever reading them would
// say. Only pieces the file systems are certain of count.
Ranges vouchedByMaps(const std::vector<files::Extent>& image,
                     const std::vector<files::Extent>& copy, std::uint64_t length) {
  Ranges shared;
  for (std::size_t i = 0, j = 0; i < image.size() && j < copy.size();) {
    const files::Extent& a = image[i];
    const files::Extent& b = copy[j];
    const std::uint64_t from = std::max(a.logical, b.logical);
    const std::uint64_t to = std::min({a.logical + a.length, b.logical + b.length, length});
    if (from < to && a.certain && b.certain &&
        a.physical + (from - a.logical) == b.physical + (from - b.logical))
      shared.push_back({from, to});
    (a.logical + a.length < b.logical + b.length) ? ++i : ++j;
  }
  // The holes of both: what neither map covers.
  Ranges all = coveredBy(image, length);
  const Ranges more = coveredBy(copy, length);
  all.insert(all.end(), more.begin(), more.end());
  std::sort(all.begin(), all.end(),
            [](const files::ByteRange& x, const files::ByteRange& y) { return x.start < y.start; });
  std::uint64_t at = 0;
  for (const files::ByteRange& r : all) {
    if (r.start > at) shared.push_back({at, r.start});
    at = std::max(at, r.end);
  }
  if (at < length) shared.push_back({at, length});
  std::sort(shared.begin(), shared.end(),
            [](const files::ByteRange& x, const files::ByteRange& y) { return x.start < y.start; });
  return shared;
}

// Whether the image's map puts blocks of its own where its holes were
// found before the clone: data written into a hole meanwhile, which the
// clone took along.
bool filledSince(const std::vector<files::Extent>& image, const Ranges& imageData,
                 std::uint64_t length) {
  for (const files::Extent& e : image) {
    if (!e.certain) continue;
    std::uint64_t from = e.logical;
    const std::uint64_t to = std::min(e.logical + e.length, length);
    for (const files::ByteRange& data : imageData) {
      if (from >= to || data.start > from) break;
      from = std::max(from, data.end);
    }
    if (from < to) return true;
  }
  return false;
}

// The proof of a clone at the cost of one read of the image: where the
// maps show the copy's bytes are the image's own blocks, nothing is
// compared; the rest (the block the code went into, anything the maps do
// not vouch for) is compared byte for byte; the CRC is taken once, from the
// image with the code put in, so the checksum file states the bytes the
// copy must hold. Nothing where a map cannot be had or changed meanwhile:
// the full proof then runs. A hole of the image filled since its holes
// were found is a change of the image.
std::optional<CopyOutcome> proveByMaps(CopyFiles& files, std::uint64_t length, const CopyPlan& plan,
                                       const Ranges& imageData) {
  // A map that cannot be had is no failure; a map that fails is: its flush
  // is the files' own, and a write error it reports is reported only once.
  // The copy's map is asked first: its flush puts the code's block on the
  // disk, which may recut the image's map.
  bool mapped = true;
  const auto mapsOf = [&](std::vector<files::Extent>& image,
                          std::vector<files::Extent>& copy) -> std::optional<CopyOutcome> {
    Status status = files.copyExtents(length, copy);
    if (!status && !notHere(status)) return failedAt(PatchStep::WriteTemp, status);
    if (status) status = files.imageExtents(length, image);
    if (!status && !notHere(status)) return failedAt(PatchStep::ReadImage, status);
    mapped = mapped && status.ok();
    image = physicalRuns(image);
    copy = physicalRuns(copy);
    return std::nullopt;
  };
  std::vector<files::Extent> image, copy;
  if (std::optional<CopyOutcome> failed = mapsOf(image, copy)) return failed;
  if (!mapped) return std::nullopt;
  if (filledSince(image, imageData, length))
    return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  const Ranges vouched = vouchedByMaps(image, copy, length);
  // Nothing vouched for (btrfs compressed gives one address for every piece
  // of an extent, which is no evidence): comparing all of it and reading
  // the image again would cost more than the full proof.
  if (vouched.empty()) return std::nullopt;
  std::vector<std::uint8_t> mine(kReadBuffer), theirs(kReadBuffer);
  std::uint64_t at = 0;
  const auto compare = [&](std::uint64_t end) -> std::optional<CopyOutcome> {
    for (; at < end;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(mine.size(), end - at));
      std::size_t gotCopy = 0, gotImage = 0;
      Status status = files.readCopy(at, mine.data(), want, gotCopy);
      if (!status) return failedAt(PatchStep::WriteTemp, status);
      status = files.readImage(at, theirs.data(), want, gotImage);
      if (!status) return failedAt(PatchStep::ReadImage, status);
      if (gotImage < want)
        return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
      if (gotCopy < want) return failedAt(PatchStep::CheckCopy, failure(FileError::CopyIncomplete));
      patchChunk(theirs.data(), want, at, plan.offset, plan.code);
      if (!std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(want),
                      theirs.begin()))
        return failedAt(PatchStep::CheckCopy, failure(FileError::CopyDiffers));
      at += want;
    }
    return std::nullopt;
  };
  for (const files::ByteRange& range : vouched) {
    if (std::optional<CopyOutcome> failed = compare(range.start)) return failed;
    at = std::max(at, range.end);
  }
  if (std::optional<CopyOutcome> failed = compare(length)) return failed;

  // Both halves at once, each on a core of its own, the second's CRC then
  // joined to the first's: the read is then as quick as a plain one.
  files.expectSequentialRead();
  const ReadAt readImage = [&](std::uint64_t from, std::uint8_t* data, std::size_t size,
                               std::size_t& got) { return files.readImage(from, data, size, got); };
  // The holes are the map's, asked after the clone and asked again after
  // the read: never an answer from before the clone.
  const Ranges imageBlocks = coveredBy(image, length);
  const Ranges* holes = dense(imageBlocks, length) ? nullptr : &imageBlocks;
  const std::uint64_t half = length / 2 / kReadBuffer * kReadBuffer;
  Reading second;
  std::thread secondReader;
  // Joined on every way out, a throw included.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{secondReader};
  try {
    if (half > 0)
      secondReader = files.startThread(
          [&] { second = checksumOf(readImage, length, &plan, true, holes, half); });
  } catch (...) {
    // No second thread: one reads it all.
  }
  Reading read = checksumOf(readImage, secondReader.joinable() ? half : length, &plan,
                            !secondReader.joinable(), holes);
  if (secondReader.joinable()) {
    secondReader.join();
    if (read.status && read.got == half) {
      read.status = second.status;
      read.got = second.got;
      read.longer = second.longer;
      read.crc = extendChecksumWithZeros(read.crc, length - half) ^ second.crc;
    }
  }
  if (!read.status) return failedAt(PatchStep::ReadImage, read.status);
  if (read.got != length || read.longer)
    return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  std::vector<files::Extent> imageAfter, copyAfter;
  if (std::optional<CopyOutcome> failed = mapsOf(imageAfter, copyAfter)) return failed;
  if (!mapped || imageAfter != image || copyAfter != copy) return std::nullopt;
  CopyOutcome out;
  out.checksum = read.crc;
  return out;
}

std::optional<CopyOutcome> byClone(CopyFiles& files, std::uint64_t length, const CopyPlan& plan,
                                   const Ranges& imageData) {
  Status status = files.clone();
  if (notHere(status)) return std::nullopt;
  if (!status) return failedAt(cloneStep(status), status);
  // The image may have changed its length since it was opened.
  std::uint64_t cloned = 0;
  status = files.copySize(cloned);
  if (!status) return failedAt(PatchStep::WriteTemp, status);
  if (cloned != length)
    return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  status = writeCode(files, 0, length, plan);
  if (!status) return failedAt(PatchStep::WriteTemp, status);
  status = report(plan, length, length);
  if (!status) return failedAt(PatchStep::CopyImage, status);
  if (!plan.checksum) return CopyOutcome{};
  if (std::optional<CopyOutcome> proven = proveByMaps(files, length, plan, imageData))
    return proven;
  if (!dense(imageData, length)) return proveSparse(files, length, plan, imageData);
  Proof proof(files, length, plan);
  proof.join();
  return proof.verdict(length);
}

CopyOutcome byPipeline(CopyFiles& files, std::uint64_t length, const CopyPlan& plan,
                       const Ranges& imageData) {
  CopyOutcome out;
  const bool sparse = !dense(imageData, length);
  std::uint64_t total = 0;
  const CopyResult copied = copyThroughPipeline(
      files,
      [&](std::uint8_t* data, std::size_t size, std::uint64_t at) {
        patchChunk(data, size, at, plan.offset, plan.code);
        if (plan.checksum) {
          // The hole before this data, as zeros.
          out.checksum = checksumOfHole(out.checksum, total, at, &plan);
          out.checksum = updateChecksum(out.checksum, data, size);
        }
        total = at + size;
        return report(plan, total, length);
      },
      sparse ? &imageData : nullptr);
  if (!copied.read) return failedAt(PatchStep::ReadImage, copied.read);
  if (!copied.write) return failedAt(PatchStep::WriteTemp, copied.write);
  if (!copied.other) return failedAt(PatchStep::CopyImage, copied.other);
  if (!copied.complete)
    return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  if (!sparse) {
    if (total != length)
      return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
    return out;
  }
  // The holes after the last data, and the code where it falls into one.
  if (plan.checksum) out.checksum = checksumOfHole(out.checksum, total, length, &plan);
  // An image that grew meanwhile is not the one that was copied.
  std::uint8_t past = 0;
  std::size_t more = 0;
  Status status = files.readImage(length, &past, 1, more);
  if (!status) return failedAt(PatchStep::ReadImage, status);
  if (more > 0) return failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  status = files.setCopyLength(length);
  if (status) status = writeCode(files, 0, length, plan);
  if (!status) return failedAt(PatchStep::WriteTemp, status);
  return out;
}

// A file cut short under a read fails in ways of its own: a seek for its
// holes past its new end says ENXIO (ShortenedMeanwhile), and a file system
// may say anything else of a place that is gone. A failure to read the
// image, or the clone's failure to copy it, is therefore said as the change
// it is where the image is no longer as long as when the copy began
// (`cp other fw.nb0` truncates it first), never as a bare system error.
CopyOutcome sayChange(CopyFiles& files, std::uint64_t length, CopyOutcome out) {
  if (out.ok()) return out;
  const FileError kind = out.status.failure().kind;
  const bool reading = *out.failedStep == PatchStep::ReadImage ||
                       (*out.failedStep == PatchStep::CopyImage &&
                        kind != FileError::CallbackFailed && kind != FileError::ThreadNotStarted);
  if (!reading) return out;
  std::uint64_t now = length;
  const bool changed =
      kind == FileError::ShortenedMeanwhile || (files.imageSize(now) && now != length);
  if (!changed) return out;
  CopyOutcome said = failedAt(PatchStep::CheckCopy, failure(FileError::ImageChangedMeanwhile));
  said.way = out.way;
  return said;
}

}  // namespace

const char* copyWayName(CopyWay way) {
  switch (way) {
    case CopyWay::Clone:
      return "clone";
    case CopyWay::Pipeline:
      return "pipeline";
  }
  return "";
}

std::optional<CopyWay> copyWayNamed(std::string_view name) {
  for (CopyWay way : {CopyWay::Clone, CopyWay::Pipeline})
    if (name == copyWayName(way)) return way;
  return std::nullopt;
}

void patchChunk(std::uint8_t* chunk, std::size_t size, std::uint64_t position, std::uint32_t offset,
                std::uint32_t code) {
  const std::uint64_t end = position + size;
  const std::uint64_t low = offset;
  const std::uint64_t high = low + 1;  // never wraps: 64-bit
  if (low >= position && low < end) chunk[low - position] = code & 0xFF;
  if (high >= position && high < end) chunk[high - position] = (code >> 8) & 0xFF;
}

CopyOutcome makePatchedCopy(files::InputFile& image, files::OutputFile& copy,
                            const CopyPlan& plan) {
  CopyFiles files(image, copy);
  return makePatchedCopy(files, plan);
}

CopyOutcome makePatchedCopy(CopyFiles& files, const CopyPlan& plan) {
  std::uint64_t length = 0;
  Status status = files.imageSize(length);
  if (!status) return failedAt(PatchStep::ReadImage, status);

  // Where the image has holes, they stay holes in the copy and are read as
  // zeros without reading the disk.
  Ranges imageData;
  status = files.imageData(length, imageData);
  if (!status) return sayChange(files, length, failedAt(PatchStep::ReadImage, status));

  std::optional<CopyOutcome> made;
  CopyWay way = plan.firstWay.value_or(CopyWay::Clone);
  if (way == CopyWay::Clone) {
    made = byClone(files, length, plan, imageData);
    if (!made) way = CopyWay::Pipeline;
  }
  if (!made) made = byPipeline(files, length, plan, imageData);
  made->way = way;
  if (!made->ok()) return sayChange(files, length, *made);

  CopyOutcome checked = checkCopy(files, length, plan);
  if (!checked.ok()) return checked;
  return *made;
}
