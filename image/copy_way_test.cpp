// Each way of making the copy (a clone, the pipeline) against the model: at
// every interesting offset, past 4 GiB, over holes, and with an image that
// changes while it is copied.
#include <gtest/gtest.h>

#include "image/patch.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/path_text.h"
#include "image/checksum.h"
#include "image/copy_pipeline.h"
#include "tests/image_bytes.h"
#include "tests/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Each way of copying against the model, forced as the first way: the new
// image and its checksum byte for byte the same at the offsets that matter
// (the first byte, the edges of the pipeline's buffers, near and 16 MiB
// in, the last byte, past the end), for empty and one-byte images too,
// and the way the copy was really made. A clone needs a file system that
// shares blocks: the folder VELMORA_REFLINK_DIR (tests/reflink/with_reflink_fs.sh).
class CopyWayTest : public testing::TestWithParam<CopyWay> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    if (GetParam() != CopyWay::Pipeline) GTEST_SKIP() << "Windows copies through the pipeline";
#endif
    fs::path base = fs::temp_directory_path();
    if (GetParam() == CopyWay::Clone) {
      const char* reflink = std::getenv("VELMORA_REFLINK_DIR");
      if (!reflink)
        GTEST_SKIP() << "no file system that clones: run under tests/reflink/with_reflink_fs.sh";
      base = reflink;
    }
    scratch_.emplace("velmora_copy_way", base);
  }

  PatchResult patch(std::uint32_t offset, std::uint32_t code, bool checksum) {
    PatchJob j;
    j.imagePath = textFromPath(scratch_->path() / "fw.nb0");
    j.copy.offset = offset;
    j.copy.code = code;
    j.copy.checksum = checksum;
    j.copy.firstWay = GetParam();
    return patchImage(j);
  }

  std::optional<ScratchFolder> scratch_;
};

TEST_P(CopyWayTest, AgreesWithTheModel) {
  constexpr std::uint64_t kChunk = 16 * 1024 * 1024;  // a multiple of the pipeline's buffers
  struct Case {
    std::uint64_t length;
    std::uint32_t offset;
  };
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {1, 1},
      {2, 0},
      {8192, 8191},
      {8192, 8192},
      {8192, 0xFFFFFFFF},
      {3 * kCopyBufferSize + 5, kCopyBufferSize - 1},
      {kChunk + 3, kChunk - 1},
      {kChunk + 3, kChunk},
      {kChunk + 3, kChunk + 2},
  };
  for (const Case& c : cases) {
    for (bool checksum : {true, false}) {
      SCOPED_TRACE(testing::Message() << "length " << c.length << " offset " << c.offset
                                      << (checksum ? " with" : " without") << " checksum");
      const Bytes old = randomBytes(c.length, static_cast<unsigned>(c.length ^ c.offset));
      writeFile("fw.nb0", old);
      const PatchResult result = patch(c.offset, 0x5A5AA55A, checksum);
      if (c.offset >= c.length) {
        EXPECT_FALSE(result.replaced);
        ASSERT_EQ(readFile("fw.nb0"), old);
        continue;
      }
      ASSERT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(result.error(), "");
      const Bytes want = expectedImage(old, c.offset, 0xA55A);
      ASSERT_EQ(readFile("fw.nb0"), want);
      EXPECT_EQ(result.checksum,
                checksum ? updateChecksumBytewise(0, want.data(), want.size()) : 0u);
      // An empty image is copied by any way: nothing to clone or copy.
      if (c.length > 0) {
        EXPECT_EQ(result.way, GetParam());
      }
      EXPECT_FALSE(fs::exists("$$temp$$.$$$"));
    }
  }
}

// A sparse image past 4 GiB, the code at the last offset a configuration
// can name: its high byte lands past 32 bits.
TEST_P(CopyWayTest, PatchesAnImagePast4GiB) {
#ifdef _WIN32
  GTEST_SKIP() << "a sparse file of 4 GiB is the Linux build's to test";
#else
  // A hole is copied as a hole, so every way does it in a moment.
  const std::uint64_t length = (std::uint64_t{1} << 32) + 4096;
  { std::ofstream("fw.nb0", std::ios::binary).put('\x01'); }
  fs::resize_file("fw.nb0", length);
  // With the checksum too: the holes are taken as zeros, never read.
  const PatchResult result = patch(0xFFFFFFFF, 0xBEEF, true);
  ASSERT_TRUE(result.replaced) << result.error();
  EXPECT_EQ(fs::file_size("fw.nb0"), length);
  std::ifstream in("fw.nb0", std::ios::binary);
  in.seekg(0xFFFFFFFE);
  char around[4] = {};
  in.read(around, 4);
  EXPECT_EQ(std::string(around, 4), std::string("\0\xEF\xBE\0", 4));
  EXPECT_EQ(result.way, GetParam());
  std::uint32_t crc = updateChecksumBytewise(0, reinterpret_cast<const std::uint8_t*>("\x01"), 1);
  crc = extendChecksumWithZeros(crc, 0xFFFFFFFFULL - 1);
  crc = updateChecksumBytewise(crc, reinterpret_cast<const std::uint8_t*>("\xEF\xBE"), 2);
  EXPECT_EQ(result.checksum, extendChecksumWithZeros(crc, length - 0xFFFFFFFFULL - 2));
#endif
}

#ifndef _WIN32
// Where a file holds data, by the file system (SEEK_DATA, SEEK_HOLE).
std::vector<files::ByteRange> dataOf(const fs::path& path) {
  files::InputFile file;
  std::uint64_t length = 0;
  std::vector<files::ByteRange> ranges;
  if (!file.open(path) || !file.size(length) || !file.dataRanges(length, ranges)) ADD_FAILURE();
  return ranges;
}
#endif

// A sparse image (a dump made with dd seek=, a file system image): every way
// keeps its holes holes, puts the code in as data where it falls into a
// hole, and checksums the holes as zeros. The data lies in whole blocks of
// 4 KiB, which every file system here keeps apart from its holes.
TEST_P(CopyWayTest, KeepsTheHolesOfASparseImage) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows copies every image dense";
#else
  constexpr std::uint64_t K = 1024;
  using Ranges = std::vector<files::ByteRange>;
  struct Case {
    const char* name;
    std::uint64_t length;
    Ranges data;
    std::uint32_t offset;
    Ranges after;  // the new image's data
  };
  const Case cases[] = {
      {"a hole at the start", 2048 * K, {{1024 * K, 1280 * K}}, 1100 * K, {{1024 * K, 1280 * K}}},
      {"a hole in the middle",
       1280 * K,
       {{0, 256 * K}, {1024 * K, 1280 * K}},
       100,
       {{0, 256 * K}, {1024 * K, 1280 * K}}},
      {"a hole at the end", 1024 * K, {{0, 256 * K}}, 256 * K - 2, {{0, 256 * K}}},
      {"the code in a hole",
       1088 * K,
       {{0, 64 * K}, {1024 * K, 1088 * K}},
       512 * K + 3,
       {{0, 64 * K}, {512 * K, 516 * K}, {1024 * K, 1088 * K}}},
      {"the code across two blocks of a hole",
       1088 * K,
       {{0, 64 * K}, {1024 * K, 1088 * K}},
       600 * K - 1,
       {{0, 64 * K}, {596 * K, 604 * K}, {1024 * K, 1088 * K}}},
      {"all hole but the code's block", 1024 * K, {}, 300 * K + 7, {{300 * K, 304 * K}}},
  };
  for (const Case& c : cases) {
    for (const bool checksum : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (checksum ? ", ticked" : ""));
      fs::remove("fw.nb0");
      Bytes old(c.length, 0);
      {
        std::fstream out("fw.nb0", std::ios::binary | std::ios::out | std::ios::trunc);
        for (const files::ByteRange& range : c.data) {
          const Bytes bytes =
              randomBytes(range.end - range.start, static_cast<unsigned>(range.start + c.length));
          std::copy(bytes.begin(), bytes.end(), old.begin() + static_cast<long>(range.start));
          out.seekp(static_cast<std::streamoff>(range.start));
          out.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        }
      }
      fs::resize_file("fw.nb0", c.length);
      if (dataOf("fw.nb0") != c.data) GTEST_SKIP() << "this file system keeps no holes";

      const PatchResult result = patch(c.offset, 0x9A9A, checksum);
      ASSERT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(result.error(), "");
      EXPECT_EQ(result.way, GetParam());
      const Bytes want = expectedImage(old, c.offset, 0x9A9A);
      ASSERT_EQ(readFile("fw.nb0"), want);
      EXPECT_EQ(result.checksum,
                checksum ? updateChecksumBytewise(0, want.data(), want.size()) : 0u);
      EXPECT_EQ(dataOf("fw.nb0"), c.after);
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Ways, CopyWayTest, testing::Values(CopyWay::Clone, CopyWay::Pipeline),
                         [](const testing::TestParamInfo<CopyWay>& info) {
                           return std::string(copyWayName(info.param));
                         });

// What happens to the image while a way copies it, told by the copy's own
// progress report after its n-th piece: the image grows (still being
// downloaded), shrinks, is rewritten in place (cp over it), or the report
// itself throws. Every event leaves the image exactly as the event made it,
// no temporary file, and a message that says why. On Windows no other
// program may write to the image while Patch reads it: there the event's
// write is refused, and Patch goes through.
TEST_P(CopyWayTest, AnImageThatChangesDuringTheCopyIsNeverReplaced) {
  constexpr std::size_t kLength = 1 << 20;
  enum class Event { Grow, Shrink, RewriteInPlace, PunchHole, Throw };
  struct Case {
    const char* name;
    Event event;
    int afterPiece;  // 1: the first; 0: the last
    bool checksum;
  };
  const Case cases[] = {
      {"grows after the first piece", Event::Grow, 1, false},
      {"grows after the first piece, ticked", Event::Grow, 1, true},
      {"grows after the last piece", Event::Grow, 0, false},
      {"grows after the last piece, ticked", Event::Grow, 0, true},
      {"shrinks after the first piece", Event::Shrink, 1, true},
      {"rewritten in place after the first piece", Event::RewriteInPlace, 1, false},
      {"rewritten in place after the last piece, ticked", Event::RewriteInPlace, 0, true},
      {"the report throws", Event::Throw, 1, true},
#ifndef _WIN32
      {"a hole punched after the first piece", Event::PunchHole, 1, false},
      {"a hole punched after the last piece, ticked", Event::PunchHole, 0, true},
#endif
  };
  const std::string changed =
      "копия прошивки не прошла проверку (прошивка изменилась во время копирования)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes old = randomBytes(kLength, 77);
    const fs::path image = scratch_->path() / "fw.nb0";
    writeFile(image, old);
    Bytes expected = old;
    PatchJob j;
    j.imagePath = textFromPath(image);
    j.copy.offset = 10;
    j.copy.code = 0x4242;
    j.copy.checksum = c.checksum;
    j.copy.firstWay = GetParam();
    int pieces = 0;
    bool happened = false;
    bool refused = false;  // the event could not write to the image
    j.copy.progress = [&](std::uint64_t copied, std::uint64_t length) {
      ++pieces;
      const bool now = c.afterPiece == 0 ? copied == length : pieces == c.afterPiece;
      if (!now || happened) return;
      happened = true;
      switch (c.event) {
        case Event::Grow: {
          const Bytes more = randomBytes(8192, 78);
          std::ofstream f(image, std::ios::binary | std::ios::app);
          f.write(reinterpret_cast<const char*>(more.data()),
                  static_cast<std::streamsize>(more.size()));
          f.close();
          refused = !f;
          if (!refused) expected.insert(expected.end(), more.begin(), more.end());
          break;
        }
        case Event::Shrink: {
          std::error_code ec;
          fs::resize_file(image, kLength / 2, ec);
          refused = static_cast<bool>(ec);
          if (!refused) expected.resize(kLength / 2);
          break;
        }
        case Event::RewriteInPlace: {
          // Past one tick of the file system's clock after the image was
          // opened: a write within the same tick may go unseen.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
          f.write("rewritten", 9);
          f.close();
          refused = !f;
          if (!refused) std::copy_n("rewritten", 9, expected.begin());
          break;
        }
        case Event::PunchHole: {
#ifndef _WIN32
          // Zeros where the image had data, its length unchanged.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          const int fd = ::open(image.c_str(), O_WRONLY);
          refused = fd < 0 || ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                          512 * 1024, 64 * 1024) != 0;
          if (fd >= 0) ::close(fd);
          if (!refused) std::fill_n(expected.begin() + 512 * 1024, 64 * 1024, 0);
#endif
          break;
        }
        case Event::Throw:
          throw std::runtime_error("the terminal is gone");
      }
    };
    const PatchResult result = patchImage(j);
    EXPECT_TRUE(happened);
#ifndef _WIN32
    EXPECT_FALSE(refused);
#endif
    if (refused) {
      EXPECT_TRUE(result.replaced) << result.error();
      EXPECT_EQ(readFile(image), expectedImage(old, 10, 0x4242));
      continue;
    }
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.error(), c.event == Event::Throw
                                  ? "не удалось скопировать прошивку во временный файл " +
                                        std::string(kTempFileName) +
                                        " (не удалось показать ход копирования)"
                                  : changed);
    EXPECT_EQ(readFile(image), expected);
    EXPECT_FALSE(fs::exists(kTempFileName));
  }
}

}  // namespace
