#include "image/checksum.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/exception.h"
#include "base/messages.h"
#include "base/path_text.h"
#include "image/temp_file.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_CLMUL 1
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;

// tables[0] is the classic byte table; tables[k][i] is the CRC of byte i
// followed by k zero bytes, which lets the loop below take eight bytes per
// step ("slicing by eight").
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}

constexpr auto kTables = makeTables();

std::uint32_t loadLittleEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t updateChecksumBytewise(std::uint32_t checksum, const std::uint8_t* bytes,
                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    checksum = kTables[0][(checksum ^ bytes[i]) & 0xFF] ^ (checksum >> 8);
  return checksum;
}

std::uint32_t updateChecksumSliced(std::uint32_t checksum, const std::uint8_t* bytes,
                                   std::size_t count) {
  while (count >= 8) {
    std::uint32_t lo = loadLittleEndian(bytes) ^ checksum;
    std::uint32_t hi = loadLittleEndian(bytes + 4);
    checksum = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^
               kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^
               kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    bytes += 8;
    count -= 8;
  }
  return updateChecksumBytewise(checksum, bytes, count);
}

#ifdef VELMORA_CLMUL
namespace {

// CRC by folding with carry-less multiply: eight (or four) 128-bit lanes
// fold 128 (64) bytes a step, then fold into one lane, then a Barrett
// reduction to 32 bits. The constants are x^n mod P for the folding
// distances, bit-reflected and shifted left once (x^1056, x^992; x^544, x^480;
// x^160, x^96; x^64), and the Barrett pair
// floor(x^64 / P) and P itself, reflected. Needs at least 64 bytes and takes
// a whole number of 16-byte blocks.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldBlocks(std::uint32_t crc,
                                                                  const std::uint8_t* p,
                                                                  std::size_t len) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  auto load = [](const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  auto fold = [](__m128i x, __m128i k, __m128i next) __attribute__((target("pclmul,sse4.1"))) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
  };

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  len -= 64;
  if (len >= 64) {
    // Eight lanes, 128 bytes a step, keep more multiplies in flight than
    // the multiplier's latency would allow four to; then fold the first four
    // lanes onto the last four.
    const __m128i k8 = _mm_set_epi64x(0x14a7fe880, 0x1e88ef372);
    __m128i x5 = load(p), x6 = load(p + 16), x7 = load(p + 32), x8 = load(p + 48);
    p += 64;
    len -= 64;
    while (len >= 128) {
      x1 = fold(x1, k8, load(p));
      x2 = fold(x2, k8, load(p + 16));
      x3 = fold(x3, k8, load(p + 32));
      x4 = fold(x4, k8, load(p + 48));
      x5 = fold(x5, k8, load(p + 64));
      x6 = fold(x6, k8, load(p + 80));
      x7 = fold(x7, k8, load(p + 96));
      x8 = fold(x8, k8, load(p + 112));
      p += 128;
      len -= 128;
    }
    x1 = fold(x1, k1k2, x5);
    x2 = fold(x2, k1k2, x6);
    x3 = fold(x3, k1k2, x7);
    x4 = fold(x4, k1k2, x8);
  }
  while (len >= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
    p += 64;
    len -= 64;
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (len >= 16) {
    x1 = fold(x1, k3k4, load(p));
    p += 16;
    len -= 16;
  }

  // 128 bits to 64, then to 32 + 32 for the reduction.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

const bool kHasClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

}  // namespace
#endif

bool checksumUsesCarrylessMultiply() {
#ifdef VELMORA_CLMUL
  return kHasClmul;
#else
  return false;
#endif
}

std::uint32_t updateChecksum(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t count) {
#ifdef VELMORA_CLMUL
  if (kHasClmul && count >= 64) {
    const std::size_t blocks = count & ~std::size_t{15};
    checksum = foldBlocks(checksum, bytes, blocks);
    bytes += blocks;
    count -= blocks;
  }
#endif
  return updateChecksumSliced(checksum, bytes, count);
}

std::string formatChecksum(std::uint32_t checksum) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, checksum >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[checksum & 15];
  return text;
}

std::string checksumFileName(const std::string& imagePath) {
  // Only the file name's own dot counts: a dot in a folder name would put the
  // checksum file into another folder that need not exist.
  std::string separators = "/";
  if (std::filesystem::path::preferred_separator != '/')
    separators += static_cast<char>(std::filesystem::path::preferred_separator);
  std::size_t nameStart = imagePath.find_last_of(separators);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = imagePath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) {
    throw Exception(text::kNoChecksumName);
  }
  std::string name = imagePath;
  name[dot] = '_';
  return name + ".crc";
}

fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum) {
  fileio::FolderClaims claims;
  std::error_code ec;
  const std::filesystem::path image = std::filesystem::canonical(pathFromText(imagePath), ec);
  return writeChecksumFile(imagePath, checksum, claims, ec ? std::nullopt : fileio::entryId(image));
}

fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum,
                                 fileio::FolderClaims& claims,
                                 std::optional<fileio::FileId> image) {
  namespace fs = std::filesystem;
  fs::path file = pathFromText(checksumFileName(imagePath));
  const std::string text = formatChecksum(checksum);
  // Written in place, a file cut short by a crash would read as a wrong
  // checksum to a flashing tool, so it goes through a temporary file and a
  // rename like the image. A checksum file reached through a link is
  // replaced where the link points, as writing into it would have done.
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path real = fs::weakly_canonical(file, ec);
    if (!ec) file = real;
  }
  if (fileio::isReadOnlyForUser(file)) return fileio::Status::failure(FileError::ReadOnlyFile);
  const fs::path folder = folderOf(file);
  if (!claims.claim(folder)) return folderBusy();

  // An existing checksum file keeps its mode and owner; a new one gets the
  // usual mode of a new file.
  fileio::FileAttributes previous;
  bool hadPrevious = false;
  {
    fileio::InputFile old;
    hadPrevious = old.open(file) && old.attributes(previous);
  }
  // The image itself may go by the temporary name; it is never touched.
  TempFile temp(folder / kTempFileName);
  fileio::OutputFile out;
  fileio::Status status = temp.create(out, image, 0666);
  if (status) status = out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (status && hadPrevious) {
    status = finishCopy(out, previous);
  } else if (status) {
    status = out.sync();
    fileio::Status closed = out.close();
    if (status) status = closed;
  }
  bool mustStage = false;
  if (status) status = temp.moveOver(file, mustStage);
  if (status) status = fileio::syncFolder(folder);
  return status;
}
