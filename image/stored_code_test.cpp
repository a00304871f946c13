/*
 * Checks the reading of stored codes and their lookup among sizes, mostly by giving the same bytes
 * to the path functions and to the in-memory ones and expecting equal answers. The fixture writes
 * each image into a scratch folder under one name, so a new image replaces the one before. The
 * cases cover short images, random offsets, unreadable paths, offsets at the 4 GiB border and
 * duplicate or too wide size codes.
 */
#include "image/stored_code.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tests/scratch_folder.h"

namespace {

class StoredCodeTest : public testing::Test {
 protected:
  std::string image(const std::string& bytes) {
    std::string path = (dir_ / "fw.nb0").string();
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is used. Binary mode keeps Windows from turning a line feed into CR LF.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The same bytes as a front end without files holds them.
  static std::vector<std::uint8_t> bytesOf(const std::string& bytes) {
    return {bytes.begin(), bytes.end()};
  }

  // Must stay declared before dir_, which is initialised from it.
  ScratchFolder scratch_{"velmora_stored_code_test"};
  const std::filesystem::path& dir_ = scratch_.path();
};

TEST_F(StoredCodeTest, ReadsTwoRawBytesLowFirst) {
  struct Case {
    std::string bytes;
    std::uint32_t offset;
    std::optional<std::uint16_t> code;
  };
  using namespace std::string_literals;
  // Literals with a zero byte need the `s` suffix, or the string would end at that zero. CR LF
  // gives 0x0D + 0x0A * 256 = 13 + 2560 = 2573.
  const Case cases[] = {
      {"\x34\x12", 0, 0x1234},  {"ab\x0D\x0A", 2, 2573},     // CR LF are two plain bytes
      {"\x20\x09", 0, 2336},    {"\0\x1A"s, 0, 6656},        // a Ctrl-Z is no end of file here
      {"\xFF\xFF", 0, 65535},   {"xyz", 1, 'y' | 'z' << 8},  // exactly offset + 2 bytes
      {"xyz", 2, std::nullopt},                              // offset + 1 bytes
      {"xyz", 3, std::nullopt}, {"", 0, std::nullopt},      {"xyz", 0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " of " << c.bytes.size());
    EXPECT_EQ(readStoredCode(image(c.bytes), c.offset), c.code);
    EXPECT_EQ(storedCodeIn(bytesOf(c.bytes), c.offset), c.code);
  }
}

TEST_F(StoredCodeTest, AgreesWithTheModelAtRandomOffsets) {
  std::mt19937 random(77);
  std::string bytes(9000, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string path = image(bytes);
  const std::vector<std::uint8_t> held = bytesOf(bytes);
  for (int round = 0; round < 2000; ++round) {
    // About half of the offsets fall in 0 to 9009, around the last valid one, 8998; the others
    // spread over all 32 bits and mostly lie far past the end.
    const std::uint32_t offset =
        random() % 2 ? random() % 9010 : static_cast<std::uint32_t>(random());
    std::optional<std::uint16_t> want;
    // Widened first: in 32 bits 0xFFFFFFFF + 2 would wrap to 1 and seem to fit.
    if (std::uint64_t{offset} + 2 <= bytes.size()) {
      want = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                        static_cast<unsigned char>(bytes[offset + 1]) << 8);
    }
    ASSERT_EQ(readStoredCode(path, offset), want) << "offset " << offset;
    ASSERT_EQ(storedCodeIn(held, offset), want) << "offset " << offset;
  }
}

TEST_F(StoredCodeTest, FailsForWhatCannotBeRead) {
  EXPECT_EQ(readStoredCode("", 0), std::nullopt);
  EXPECT_EQ(readStoredCode((dir_ / "missing.nb0").string(), 0), std::nullopt);
  EXPECT_EQ(readStoredCode(dir_.string(), 0), std::nullopt);  // a folder
}

TEST_F(StoredCodeTest, ReadsPastTheFirstFourGigabytesOfASparseImage) {
  const std::string path = image("");
  std::filesystem::resize_file(path, 0x100000001ull);  // sparse, 4 GiB + 1
  {
    // Opened for reading as well, since `out` alone would empty the file just resized. The block
    // closes the stream before the reads below.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(0xFFFFFFFEll);
    f.write("\x01\x02", 2);
  }
  EXPECT_EQ(readStoredCode(path, 0xFFFFFFFE), 0x0201);
  // The low byte is the 02 written last; the high one is the zero at 0x100000000, the file's last
  // byte, whose position no longer fits 32 bits.
  EXPECT_EQ(readStoredCode(path, 0xFFFFFFFF), 0x0002);
}

}  // namespace

namespace {

TEST_F(StoredCodeTest, TheSizeAnImageHoldsIsTheFirstWithItsCode) {
  using Kind = StoredSize::Kind;
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint32_t> codes;
    StoredSize want;
  };
  // The too short case lists code 0 on purpose: its lone zero byte must give PastEnd, not a match
  // with that size.
  const Case cases[] = {
      {"found", "\x00\x08"s, {0x0400, 0x0800}, {Kind::Found, 0x0800, 1}},
      {"the first of two with the code",
       "\x00\x08"s,
       {0x0800, 0x0400, 0x0800},
       {Kind::Found, 0x0800, 0}},
      {"a wider code never matches", "\x00\x08"s, {0x10800, 0x0800}, {Kind::Found, 0x0800, 1}},
      {"no size has it", "\x00\x0C"s, {0x0400, 0x0800, 0x10C00}, {Kind::NoSuchSize, 0x0C00, 0}},
      {"no sizes at all", "\x00\x08"s, {}, {Kind::NoSuchSize, 0x0800, 0}},
      {"too short", "\x00"s, {0x0000}, {Kind::PastEnd, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const StoredSize& stored :
         {storedSizeOf(image(c.bytes), 0, c.codes), storedSizeIn(bytesOf(c.bytes), 0, c.codes)}) {
      EXPECT_EQ(stored.kind, c.want.kind);
      EXPECT_EQ(stored.code, c.want.code);
      EXPECT_EQ(stored.size, c.want.size);
    }
  }
  // The list holds 0, the default `code`, so looking up a failed read would wrongly give Found.
  EXPECT_EQ(storedSizeOf((dir_ / "missing.nb0").string(), 0, {0}).kind, Kind::Unreadable);
}

}  // namespace
