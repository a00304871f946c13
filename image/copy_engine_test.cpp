#include "image/copy_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/crc32.h"
#include "base/failure.h"
#include "files/kernel_copy.h"
#include "image/copy_pipeline.h"
#include "tests/scratch_folder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Event {
  None,
  CopyReadsZeros,     // reading the copy back hands back zeros
  ThirdWriteFails,    // the third write to the copy fails (EIO)
  SecondReadFails,    // the second read of the image fails (EIO)
  ThreadNotStarted,   // the system starts no thread
  SecondThreadFails,  // the first thread starts, starting the second throws std::bad_alloc
  // The files' maps (without one of these, there is none, as on Windows):
  MapsShareAllButTheCodesBlock,  // as a clone's: the code's block written anew
  LyingMapReadsZeros,            // the copy's map claims sharing it lacks; the copy reads zeros
  UncertainMaps,                 // the same blocks, but pieces the file system is not sure of
  MapChangesMeanwhile,           // the copy's map differs when asked again
  ImageMapRecut,  // asked again, the image's map names the same blocks in three pieces
  CopyMapFails,   // the copy's map (its flush) fails with EIO
};

// The real files, misbehaving on cue. The clone is made here by reading and
// writing, so that its way runs on any file system.
class FaultyFiles : public CopyFiles {
 public:
  FaultyFiles(files::InputFile& image, files::OutputFile& copy, Event event)
      : CopyFiles(image, copy), event_(event) {}

  files::Status readImage(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) override {
    if (event_ == Event::SecondReadFails && ++reads_ == 2)
      return files::Status::failure(FileError::InputOutput, 5);
    files::Status status = CopyFiles::readImage(offset, buffer, size, got);
    imageRead += got;
    return status;
  }
  files::Status readCopy(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                         std::size_t& got) override {
    files::Status status = CopyFiles::readCopy(offset, buffer, size, got);
    if (event_ == Event::CopyReadsZeros || event_ == Event::LyingMapReadsZeros)
      std::fill(buffer, buffer + got, 0);
    copyRead += got;
    return status;
  }
  files::Status imageExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    if (event_ < Event::MapsShareAllButTheCodesBlock)
      return files::Status::failure(FileError::NotSupportedHere);
    out = {{0, kImageBlocks, length, event_ != Event::UncertainMaps}};
    // As XFS tells a clone's image once the copy's block is its own: the
    // pieces shared and not shared apart, the blocks the same.
    if (event_ == Event::ImageMapRecut && ++imageMaps_ > 1)
      out = {{0, kImageBlocks, 4096, true},
             {4096, kImageBlocks + 4096, 4096, true},
             {8192, kImageBlocks + 8192, length - 8192, true}};
    return files::Status::success();
  }
  files::Status copyExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    if (event_ < Event::MapsShareAllButTheCodesBlock)
      return files::Status::failure(FileError::NotSupportedHere);
    if (event_ == Event::CopyMapFails) return files::Status::failure(FileError::InputOutput, 5);
    const bool certain = event_ != Event::UncertainMaps;
    if (event_ == Event::LyingMapReadsZeros) {
      out = {{0, kImageBlocks + (1 << 30), length, true}};
    } else {
      // The code's block (the first) lies elsewhere, the rest is the image's.
      out = {{0, 1 << 30, 4096, certain}, {4096, kImageBlocks + 4096, length - 4096, certain}};
    }
    if (event_ == Event::MapChangesMeanwhile && ++copyMaps_ > 1) out[0].physical += 4096;
    return files::Status::success();
  }

  // How many bytes of the copy were read back, and of the image.
  std::atomic<std::uint64_t> copyRead{0};
  std::atomic<std::uint64_t> imageRead{0};
  files::Status writeCopy(std::uint64_t offset, const std::uint8_t* buffer,
                          std::size_t size) override {
    if (event_ == Event::ThirdWriteFails && ++writes_ == 3)
      return files::Status::failure(FileError::InputOutput, 5);
    return CopyFiles::writeCopy(offset, buffer, size);
  }
  files::Status clone() override {
    std::uint64_t length = 0;
    files::Status status = image_.size(length);
    Bytes all(static_cast<std::size_t>(length));
    std::size_t got = 0;
    if (status) status = image_.readAt(0, all.data(), all.size(), got);
    if (status) status = writeCopy(0, all.data(), got);
    return status;
  }
  std::thread startThread(std::function<void()> body) override {
    if (event_ == Event::ThreadNotStarted)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (event_ == Event::SecondThreadFails && ++threads_ == 2) throw std::bad_alloc();
    return CopyFiles::startThread(std::move(body));
  }

 private:
  static constexpr std::uint64_t kImageBlocks = std::uint64_t{1} << 40;

  Event event_;
  int copyMaps_ = 0;
  int imageMaps_ = 0;
  std::atomic<int> reads_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> threads_{0};
};

Bytes randomBytes(std::size_t size) {
  std::mt19937 random(99);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Each way of copying against files that misbehave: the engine either makes
// the exact patched copy or says where it stopped, and why; a proof that
// agreed with a copy it never read or a thread that never started would
// each let a wrong copy through.
TEST(CopyEngine, EachWayMakesTheExactCopyOrSaysWhereItStopped) {
  struct Case {
    CopyWay way;
    Event event;
    bool checksum;
    std::optional<PatchStep> failedAt;  // unset: the copy is made
    FileError why = FileError::Other;
    // How much of the copy is read back, where it matters (the final check
    // reads the code's two bytes).
    std::optional<std::uint64_t> copyRead = std::nullopt;
    std::optional<std::uint64_t> imageRead = std::nullopt;
  };
  const std::uint64_t length = 3 * kCopyBufferSize + 77;
  const Case cases[] = {
      {CopyWay::Clone, Event::None, true, std::nullopt},
      {CopyWay::Pipeline, Event::None, true, std::nullopt},
      {CopyWay::Clone, Event::CopyReadsZeros, true, PatchStep::CheckCopy, FileError::CopyDiffers},
      {CopyWay::Pipeline, Event::CopyReadsZeros, false, PatchStep::CheckCopy,
       FileError::CopyIncomplete},
      {CopyWay::Clone, Event::ThirdWriteFails, false, PatchStep::WriteTemp, FileError::InputOutput},
      {CopyWay::Pipeline, Event::ThirdWriteFails, true, PatchStep::WriteTemp,
       FileError::InputOutput},
      {CopyWay::Pipeline, Event::SecondReadFails, true, PatchStep::ReadImage,
       FileError::InputOutput},
      {CopyWay::Clone, Event::ThreadNotStarted, true, PatchStep::CopyImage,
       FileError::ThreadNotStarted},
      {CopyWay::Pipeline, Event::ThreadNotStarted, false, PatchStep::CopyImage,
       FileError::ThreadNotStarted},
      {CopyWay::Clone, Event::SecondThreadFails, true, PatchStep::CopyImage,
       FileError::ThreadNotStarted},
      // A clone whose maps show it shares the image's blocks: only the code's
      // block of the copy is read; the CRC comes from the image.
      {CopyWay::Clone, Event::MapsShareAllButTheCodesBlock, true, std::nullopt, FileError::Other,
       4096 + 2},
      {CopyWay::Clone, Event::LyingMapReadsZeros, true, PatchStep::CheckCopy,
       FileError::CopyDiffers},
      // Nothing vouched for: the full proof, the copy and the image read
      // once each.
      {CopyWay::Clone, Event::UncertainMaps, true, std::nullopt, FileError::Other, length + 2,
       length},
      // Asked again, the map differs: the full proof, reading all of the copy.
      {CopyWay::Clone, Event::MapChangesMeanwhile, true, std::nullopt, FileError::Other,
       4096 + length + 2},
      // The same blocks in other pieces are the same map: still one read.
      {CopyWay::Clone, Event::ImageMapRecut, true, std::nullopt, FileError::Other, 4096 + 2},
      // The map's flush is the copy's: a write error it reports is not
      // passed over.
      {CopyWay::Clone, Event::CopyMapFails, true, PatchStep::WriteTemp, FileError::InputOutput},
  };
  ScratchFolder scratch("velmora_copy_engine");
  const Bytes old = randomBytes(length);
  {
    std::ofstream out("fw.nb0", std::ios::binary);
    out.write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  }
  Bytes want = old;
  want[10] = 0x42;
  want[11] = 0x24;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << copyWayName(c.way) << ", event " << static_cast<int>(c.event)
                                    << (c.checksum ? ", ticked" : ""));
    files::InputFile image;
    files::OutputFile copy;
    ASSERT_TRUE(image.open("fw.nb0"));
    ASSERT_TRUE(copy.createFresh("copy"));
    FaultyFiles files(image, copy, c.event);
    CopyPlan plan;
    plan.offset = 10;
    plan.code = 0x2442;
    plan.checksum = c.checksum;
    plan.firstWay = c.way;
    const CopyOutcome made = makePatchedCopy(files, plan);
    ASSERT_TRUE(copy.close());
    image.close();
    if (!c.failedAt) {
      ASSERT_TRUE(made.ok()) << made.status.reason();
      EXPECT_EQ(made.way, c.way);
      std::ifstream in("copy", std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), want);
      if (c.checksum) {
        EXPECT_EQ(made.checksum, updateChecksumBytewise(0, want.data(), want.size()));
      }
      if (c.copyRead) {
        EXPECT_EQ(files.copyRead, *c.copyRead);
      }
      if (c.imageRead) {
        EXPECT_EQ(files.imageRead, *c.imageRead);
      }
      continue;
    }
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(*made.failedStep, *c.failedAt);
    EXPECT_EQ(made.status.failure().kind, c.why) << made.status.reason();
  }
}

// Another program writes into a hole of the image after its holes were
// found and before the clone. The clone takes that block along and the
// maps show it shared; counted as the zeros the earlier answer promised,
// it would give a checksum of bytes the copy does not hold. Where this
// file system cannot clone, the clone is made by reading and writing and
// the maps are told from where the files hold data now, as a clone's
// would be.
class HoleFilledBeforeClone : public CopyFiles {
 public:
  HoleFilledBeforeClone(files::InputFile& image, files::OutputFile& copy, Bytes written,
                        std::uint64_t at)
      : CopyFiles(image, copy), written_(std::move(written)), at_(at) {}

  files::Status imageData(std::uint64_t length, std::vector<files::ByteRange>& out) override {
    files::Status status = CopyFiles::imageData(length, out);
    std::fstream other("fw.nb0", std::ios::binary | std::ios::in | std::ios::out);
    other.seekp(static_cast<std::streamoff>(at_));
    other.write(reinterpret_cast<const char*>(written_.data()),
                static_cast<std::streamsize>(written_.size()));
    return status;
  }
  files::Status clone() override {
    files::Status status = CopyFiles::clone();
    if (status || status.failure().kind != FileError::NotSupportedHere) return status;
    made_ = true;
    std::uint64_t length = 0;
    status = image_.size(length);
    Bytes all(static_cast<std::size_t>(length));
    std::size_t got = 0;
    if (status) status = image_.readAt(0, all.data(), all.size(), got);
    if (status) status = writeCopy(0, all.data(), got);
    return status;
  }
  files::Status imageExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    if (!made_) return CopyFiles::imageExtents(length, out);
    return told(CopyFiles::imageData(length, ranges_), false, out);
  }
  files::Status copyExtents(std::uint64_t length, std::vector<files::Extent>& out) override {
    if (!made_) return CopyFiles::copyExtents(length, out);
    return told(CopyFiles::copyData(length, ranges_), true, out);
  }

 private:
  // The image's blocks at one place, the code's block of the copy at
  // another.
  files::Status told(files::Status status, bool ofCopy, std::vector<files::Extent>& out) {
    constexpr std::uint64_t kImageBlocks = std::uint64_t{1} << 40;
    out.clear();
    for (const files::ByteRange& r : ranges_) {
      std::uint64_t start = r.start;
      if (ofCopy && start == 0) {
        out.push_back({0, std::uint64_t{1} << 30, 4096, true});
        start = 4096;
      }
      out.push_back({start, kImageBlocks + start, r.end - start, true});
    }
    return status;
  }

  Bytes written_;
  std::uint64_t at_;
  bool made_ = false;
  std::vector<files::ByteRange> ranges_;
};

TEST(CopyEngine, AHoleFilledBeforeTheCloneIsNeverCountedAsZeros) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no clone, and no other program writes the image while Patch reads it";
#endif
  ScratchFolder scratch("velmora_copy_engine_hole");
  constexpr std::uint64_t kPiece = 1 << 20;
  const Bytes data = randomBytes(kPiece);
  {
    files::OutputFile out;
    ASSERT_TRUE(out.createFresh("fw.nb0"));
    ASSERT_TRUE(out.writeAt(0, data.data(), kPiece));
    ASSERT_TRUE(out.writeAt(3 * kPiece, data.data(), kPiece));
    ASSERT_TRUE(out.close());
  }
  files::InputFile image;
  files::OutputFile copy;
  ASSERT_TRUE(image.open("fw.nb0"));
  std::vector<files::ByteRange> holes;
  ASSERT_TRUE(image.dataRanges(4 * kPiece, holes));
  if (holes.size() < 2) GTEST_SKIP() << "this file system keeps no holes";
  ASSERT_TRUE(copy.createFresh("copy"));
  HoleFilledBeforeClone files(image, copy, Bytes(64 * 1024, 0x5A), kPiece + 4096);
  CopyPlan plan;
  plan.offset = 10;
  plan.code = 0x2442;
  plan.checksum = true;
  plan.firstWay = CopyWay::Clone;
  const CopyOutcome made = makePatchedCopy(files, plan);
  ASSERT_TRUE(copy.close());
  image.close();
  std::ifstream in("copy", std::ios::binary);
  const Bytes copied(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(made.ok() &&
               made.checksum != updateChecksumBytewise(0, copied.data(), copied.size()))
      << "a checksum of zeros where the copy holds the other program's bytes";
  ASSERT_FALSE(made.ok()) << "way " << copyWayName(made.way);
  EXPECT_EQ(*made.failedStep, PatchStep::CheckCopy);
  EXPECT_EQ(made.status.failure().kind, FileError::ImageChangedMeanwhile);
}

}  // namespace

namespace {

// Which of the engine's calls on the image fails, once.
enum class Call { ImageData, SecondRead, Clone, Progress };

// The real files, with the image cut short by another program (`cp` over
// it truncates first) at one call of the engine, which then fails as the
// system would say it.
class ShrinkingFiles : public CopyFiles {
 public:
  ShrinkingFiles(files::InputFile& image, files::OutputFile& copy, std::filesystem::path path,
                 Call call, bool shrink, files::Status failure)
      : CopyFiles(image, copy),
        path_(std::move(path)),
        call_(call),
        shrink_(shrink),
        failure_(std::move(failure)) {}

  files::Status imageData(std::uint64_t length, std::vector<files::ByteRange>& out) override {
    if (call_ == Call::ImageData) return fail();
    return CopyFiles::imageData(length, out);
  }
  files::Status readImage(std::uint64_t offset, std::uint8_t* buffer, std::size_t size,
                          std::size_t& got) override {
    if (call_ == Call::SecondRead && ++reads_ == 2) return fail();
    return CopyFiles::readImage(offset, buffer, size, got);
  }
  files::Status clone() override {
    if (call_ == Call::Clone) return fail();
    return files::Status::failure(FileError::NotSupportedHere);
  }
  // Where the progress report throws, the image was cut short just before.
  void cutShort() {
    if (shrink_) std::filesystem::resize_file(path_, 100);
  }

 private:
  files::Status fail() {
    cutShort();
    return failure_;
  }

  std::filesystem::path path_;
  Call call_;
  bool shrink_;
  files::Status failure_;
  std::atomic<int> reads_{0};
};

// A read of the image that fails because another program cut it short is
// said as the change it is, never as a bare system error; the same failure
// of an image that kept its length stays what it is.
TEST(CopyEngine, AReadThatFailsOnAnImageCutShortSaysItChanged) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no other program may write the image while Patch reads it";
#endif
  const files::Status enxio = files::Status::failure(FileError::ShortenedMeanwhile, 6);
  const files::Status eio = files::Status::failure(FileError::InputOutput, 5);
  const files::Status unknown = files::Status::failure(FileError::Other, 61);
  const files::Status changed = files::Status::failure(FileError::ImageChangedMeanwhile);
  struct Case {
    const char* name;
    CopyWay way;
    Call call;
    bool shrink;
    bool checksum;
    files::Status failure;
    PatchStep failedAt;
    files::Status said;
  };
  const Case cases[] = {
      {"a seek for the holes past the new end", CopyWay::Pipeline, Call::ImageData, true, false,
       enxio, PatchStep::CheckCopy, changed},
      {"the same, and the length is back meanwhile", CopyWay::Pipeline, Call::ImageData, false,
       false, enxio, PatchStep::CheckCopy, changed},
      {"a read with an error of its own", CopyWay::Pipeline, Call::SecondRead, true, false, unknown,
       PatchStep::CheckCopy, changed},
      {"the clone", CopyWay::Clone, Call::Clone, true, false, unknown, PatchStep::CheckCopy,
       changed},
      // The image as long as it was: the failure is the disk's.
      {"a read error of an image that kept its length", CopyWay::Pipeline, Call::SecondRead, false,
       false, eio, PatchStep::ReadImage, eio},
      {"a clone error of an image that kept its length", CopyWay::Clone, Call::Clone, false, false,
       unknown, PatchStep::CopyImage, unknown},
      // Not a read: a progress report that fails stays its own failure.
      {"a progress report that fails", CopyWay::Pipeline, Call::Progress, true, false, eio,
       PatchStep::CopyImage, files::Status::failure(FileError::CallbackFailed)},
  };
  ScratchFolder scratch("velmora_copy_engine_shrink");
  const Bytes old = randomBytes(3 * kCopyBufferSize + 77);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out("fw.nb0", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(old.data()),
                static_cast<std::streamsize>(old.size()));
    }
    files::InputFile image;
    files::OutputFile copy;
    ASSERT_TRUE(image.open("fw.nb0"));
    ASSERT_TRUE(copy.createFresh("copy"));
    ShrinkingFiles files(image, copy, "fw.nb0", c.call, c.shrink, c.failure);
    CopyPlan plan;
    plan.offset = 10;
    plan.code = 0x2442;
    plan.checksum = c.checksum;
    plan.firstWay = c.way;
    if (c.call == Call::Progress)
      plan.progress = [&](std::uint64_t, std::uint64_t) {
        files.cutShort();
        throw std::runtime_error("no terminal");
      };
    const CopyOutcome made = makePatchedCopy(files, plan);
    ASSERT_TRUE(copy.close());
    image.close();
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(*made.failedStep, c.failedAt);
    EXPECT_EQ(made.status.failure().kind, c.said.failure().kind) << made.status.reason();
    EXPECT_EQ(made.status.failure().systemCode, c.said.failure().systemCode);
  }
}

}  // namespace
