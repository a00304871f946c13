#include "base/crc32.h"

#include <array>
#include <cstring>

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

namespace {

// a times b modulo the polynomial, both reflected (x^0 in the top bit), as
// zlib's crc32_combine multiplies.
constexpr std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1U << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, for k from 0: each the square of the one
// before.
constexpr std::array<std::uint32_t, 64> makePowers() {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t p = 1U << 30;  // x^1
  for (auto& power : powers) {
    power = p;
    p = multiplyModulo(p, p);
  }
  return powers;
}

constexpr auto kPowers = makePowers();

}  // namespace

std::uint32_t extendChecksumWithZeros(std::uint32_t checksum, std::uint64_t count) {
  // A zero byte multiplies the register by x^8: count bytes by x^(8 count),
  // the product of x^(2^k) over the bits of 8 count.
  for (unsigned k = 3; count != 0 && k < kPowers.size(); ++k, count >>= 1)
    if (count & 1) checksum = multiplyModulo(kPowers[k], checksum);
  return checksum;
}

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

// CRC by folding with carry-less multiply. The data is held in 128-bit
// lanes; a lane is carried D bits further by multiplying its two halves by
// x^(D+32) and x^(D-32) mod P (bit-reflected, shifted left once: the low
// and the high 64 bits of each constant below) and adding the data D bits
// on. At the end the lanes fold into one, which the 128-bit tail folds on
// over the last 16-byte blocks and a Barrett reduction (floor(x^64 / P) and
// P, reflected) takes to 32 bits.
//
// Folding distances: 128, 256, 384 and 512 bits (one lane onto the next, a
// 256- or 512-bit register onto the next), 1024 bits (eight 128-bit lanes or
// four 256-bit registers a step) and 2048 bits (four 512-bit registers).
#define VELMORA_K(d_plus, d_minus) _mm_set_epi64x(d_minus, d_plus)
#define VELMORA_K128 VELMORA_K(0x1751997d0, 0x0ccaa009e)
#define VELMORA_K256 VELMORA_K(0x0f1da05aa, 0x15a546366)
#define VELMORA_K384 VELMORA_K(0x03db1ecdc, 0x174359406)
#define VELMORA_K512 VELMORA_K(0x154442bd4, 0x1c6e41596)
#define VELMORA_K1024 VELMORA_K(0x1e88ef372, 0x14a7fe880)
#define VELMORA_K2048 VELMORA_K(0x11542778a, 0x1322d1430)

#define VELMORA_TARGET_128 __attribute__((target("pclmul,sse4.1")))
#define VELMORA_TARGET_256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define VELMORA_TARGET_512 __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
// Always inlined: a wide vector passed on the stack would need an alignment
// that MinGW's GCC does not give.
#define VELMORA_INLINE inline __attribute__((always_inline))

VELMORA_TARGET_128 VELMORA_INLINE __m128i load128(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// `x` carried by the distance of `k`, plus `next`.
VELMORA_TARGET_128 VELMORA_INLINE __m128i fold128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The last whole 16-byte blocks onto the folded lane `x`, then to 32 bits.
VELMORA_TARGET_128 std::uint32_t finish(__m128i x1, const std::uint8_t* p, std::size_t len) {
  const __m128i k3k4 = VELMORA_K128;
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  while (len >= 16) {
    x1 = fold128(x1, k3k4, load128(p));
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

// 128-bit lanes: eight (or four) fold 128 (64) bytes a step. Needs at least
// 64 bytes and takes a whole number of 16-byte blocks.
VELMORA_TARGET_128 std::uint32_t fold128Blocks(std::uint32_t crc, const std::uint8_t* p,
                                               std::size_t len) {
  const __m128i k1k2 = VELMORA_K512;
  const __m128i k3k4 = VELMORA_K128;
  __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load128(p + 16), x3 = load128(p + 32), x4 = load128(p + 48);
  p += 64;
  len -= 64;
  if (len >= 64) {
    // Eight lanes, 128 bytes a step, keep more multiplies in flight than
    // the multiplier's latency would allow four to; then fold the first four
    // lanes onto the last four.
    const __m128i k8 = VELMORA_K1024;
    __m128i x5 = load128(p), x6 = load128(p + 16), x7 = load128(p + 32), x8 = load128(p + 48);
    p += 64;
    len -= 64;
    while (len >= 128) {
      x1 = fold128(x1, k8, load128(p));
      x2 = fold128(x2, k8, load128(p + 16));
      x3 = fold128(x3, k8, load128(p + 32));
      x4 = fold128(x4, k8, load128(p + 48));
      x5 = fold128(x5, k8, load128(p + 64));
      x6 = fold128(x6, k8, load128(p + 80));
      x7 = fold128(x7, k8, load128(p + 96));
      x8 = fold128(x8, k8, load128(p + 112));
      p += 128;
      len -= 128;
    }
    x1 = fold128(x1, k1k2, x5);
    x2 = fold128(x2, k1k2, x6);
    x3 = fold128(x3, k1k2, x7);
    x4 = fold128(x4, k1k2, x8);
  }
  while (len >= 64) {
    x1 = fold128(x1, k1k2, load128(p));
    x2 = fold128(x2, k1k2, load128(p + 16));
    x3 = fold128(x3, k1k2, load128(p + 32));
    x4 = fold128(x4, k1k2, load128(p + 48));
    p += 64;
    len -= 64;
  }
  x1 = fold128(x1, k3k4, x2);
  x1 = fold128(x1, k3k4, x3);
  x1 = fold128(x1, k3k4, x4);
  return finish(x1, p, len);
}

// The wide folds read ahead of themselves: from memory, asking for the data
// 4 KiB before it is needed keeps the fold level with ISA-L's (the
// checksum benchmark compares them). A prefetch never faults, past the end
// of the data neither.
constexpr std::size_t kPrefetchDistance = 4096;

VELMORA_INLINE void prefetch(const std::uint8_t* p, std::size_t bytes) {
  for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(p + line, 0, 3);
}

VELMORA_TARGET_256 VELMORA_INLINE __m256i load256(const std::uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

VELMORA_TARGET_256 VELMORA_INLINE __m256i fold256(__m256i y, __m256i k, __m256i next) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11)),
      next);
}

VELMORA_TARGET_512 VELMORA_INLINE __m512i load512(const std::uint8_t* q) {
  return _mm512_loadu_si512(q);
}

VELMORA_TARGET_512 VELMORA_INLINE __m512i fold512(__m512i z, __m512i k, __m512i next) {
  // The three-way exclusive or in one instruction (truth table 0x96).
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00),
                                   _mm512_clmulepi64_epi128(z, k, 0x11), next, 0x96);
}

// 256-bit registers, two lanes each: four fold 128 bytes a step. Needs at
// least 128 bytes and takes a whole number of 16-byte blocks.
VELMORA_TARGET_256 std::uint32_t fold256Blocks(std::uint32_t crc, const std::uint8_t* p,
                                               std::size_t len) {
  const __m256i k1024 = _mm256_broadcastsi128_si256(VELMORA_K1024);
  const __m256i k256 = _mm256_broadcastsi128_si256(VELMORA_K256);
  __m256i y0 = _mm256_xor_si256(load256(p),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y1 = load256(p + 32), y2 = load256(p + 64), y3 = load256(p + 96);
  p += 128;
  len -= 128;
  while (len >= 128) {
    prefetch(p + kPrefetchDistance, 128);
    y0 = fold256(y0, k1024, load256(p));
    y1 = fold256(y1, k1024, load256(p + 32));
    y2 = fold256(y2, k1024, load256(p + 64));
    y3 = fold256(y3, k1024, load256(p + 96));
    p += 128;
    len -= 128;
  }
  y1 = fold256(y0, k256, y1);
  y2 = fold256(y1, k256, y2);
  y3 = fold256(y2, k256, y3);
  while (len >= 32) {
    y3 = fold256(y3, k256, load256(p));
    p += 32;
    len -= 32;
  }
  const __m128i x =
      fold128(_mm256_castsi256_si128(y3), VELMORA_K128, _mm256_extracti128_si256(y3, 1));
  // The wide registers' upper halves cleared before the 128-bit code: left
  // dirty, they slow down every SSE instruction after them, here and in the
  // rest of the program.
  _mm256_zeroupper();
  return finish(x, p, len);
}

// 512-bit registers, four lanes each: four fold 256 bytes a step. Needs at
// least 256 bytes and takes a whole number of 16-byte blocks.
VELMORA_TARGET_512 std::uint32_t fold512Blocks(std::uint32_t crc, const std::uint8_t* p,
                                               std::size_t len) {
  const __m512i k2048 = _mm512_set_epi64(0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a,
                                         0x1322d1430, 0x11542778a, 0x1322d1430, 0x11542778a);
  const __m512i k512 = _mm512_set_epi64(0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4,
                                        0x1c6e41596, 0x154442bd4, 0x1c6e41596, 0x154442bd4);
  __m512i z0 = _mm512_xor_si512(load512(p),
                                _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = load512(p + 64), z2 = load512(p + 128), z3 = load512(p + 192);
  p += 256;
  len -= 256;
  while (len >= 256) {
    prefetch(p + kPrefetchDistance, 256);
    z0 = fold512(z0, k2048, load512(p));
    z1 = fold512(z1, k2048, load512(p + 64));
    z2 = fold512(z2, k2048, load512(p + 128));
    z3 = fold512(z3, k2048, load512(p + 192));
    p += 256;
    len -= 256;
  }
  z1 = fold512(z0, k512, z1);
  z2 = fold512(z1, k512, z2);
  z3 = fold512(z2, k512, z3);
  while (len >= 64) {
    z3 = fold512(z3, k512, load512(p));
    p += 64;
    len -= 64;
  }
  // The four lanes onto the last: 384, 256 and 128 bits on.
  // An unaligned store: MinGW's GCC cannot align the stack past 16 bytes.
  __m128i lanes[4];
  _mm512_storeu_si512(lanes, z3);
  __m128i x = fold128(lanes[0], VELMORA_K384, lanes[3]);
  x = fold128(lanes[1], VELMORA_K256, x);
  x = fold128(lanes[2], VELMORA_K128, x);
  _mm256_zeroupper();  // as in fold256Blocks
  return finish(x, p, len);
}

}  // namespace
#endif

const char* checksumPathName(ChecksumPath path) {
  switch (path) {
    case ChecksumPath::Sliced:
      return "sliced-8";
    case ChecksumPath::Clmul128:
      return "pclmul-128";
    case ChecksumPath::Clmul256:
      return "vpclmul-256";
    case ChecksumPath::Clmul512:
      return "vpclmul-512";
  }
  return "";
}

bool checksumPathAvailable(ChecksumPath path) {
#ifdef VELMORA_CLMUL
  static const bool clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  static const bool wide = clmul && __builtin_cpu_supports("vpclmulqdq");
  static const bool avx2 = wide && __builtin_cpu_supports("avx2");
  static const bool avx512 = wide && __builtin_cpu_supports("avx512f");
  switch (path) {
    case ChecksumPath::Sliced:
      return true;
    case ChecksumPath::Clmul128:
      return clmul;
    case ChecksumPath::Clmul256:
      return avx2;
    case ChecksumPath::Clmul512:
      return avx512;
  }
  return false;
#else
  return path == ChecksumPath::Sliced;
#endif
}

ChecksumPath bestChecksumPath() {
  static const ChecksumPath best = [] {
    for (ChecksumPath path :
         {ChecksumPath::Clmul512, ChecksumPath::Clmul256, ChecksumPath::Clmul128})
      if (checksumPathAvailable(path)) return path;
    return ChecksumPath::Sliced;
  }();
  return best;
}

std::uint32_t updateChecksumBy(ChecksumPath path, std::uint32_t checksum, const std::uint8_t* bytes,
                               std::size_t count) {
#ifdef VELMORA_CLMUL
  // Each fold takes the whole 16-byte blocks of at least its smallest
  // length; what is shorter goes to the next narrower one.
  const std::size_t blocks = count & ~std::size_t{15};
  if (path == ChecksumPath::Clmul512 && blocks >= 256) {
    checksum = fold512Blocks(checksum, bytes, blocks);
  } else if ((path == ChecksumPath::Clmul512 || path == ChecksumPath::Clmul256) && blocks >= 128) {
    checksum = fold256Blocks(checksum, bytes, blocks);
  } else if (path != ChecksumPath::Sliced && blocks >= 64) {
    checksum = fold128Blocks(checksum, bytes, blocks);
  } else {
    return updateChecksumSliced(checksum, bytes, count);
  }
  bytes += blocks;
  count -= blocks;
#else
  (void)path;
#endif
  return updateChecksumSliced(checksum, bytes, count);
}

std::uint32_t updateChecksum(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t count) {
  return updateChecksumBy(bestChecksumPath(), checksum, bytes, count);
}
