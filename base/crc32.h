// The image checksum: CRC-32 with the reflected polynomial 0xEDB88320,
// starting from 0 and with no final inversion ("123456789" gives 2DFD2D88),
// by the fastest way this processor has.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the CRC over `count` bytes starting from `checksum`. Feeding an image
// in pieces gives the same result as feeding it at once.
std::uint32_t updateChecksum(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t count);

// The CRC from `checksum` over `count` zero bytes, without feeding them:
// the register times x^(8 * count) modulo the polynomial, in about 64
// multiplications, so that a sparse image's holes cost nothing to checksum.
std::uint32_t extendChecksumWithZeros(std::uint32_t checksum, std::uint64_t count);

// The reference CRC, one byte at a time: what updateChecksum must agree with.
std::uint32_t updateChecksumBytewise(std::uint32_t checksum, const std::uint8_t* bytes,
                                     std::size_t count);
// The portable fast path, eight bytes a step; updateChecksum uses it where
// the processor has no carry-less multiply.
std::uint32_t updateChecksumSliced(std::uint32_t checksum, const std::uint8_t* bytes,
                                   std::size_t count);
// The ways the CRC is computed: eight bytes a step from tables, anywhere;
// folding with carry-less multiply in 128-bit registers (PCLMULQDQ), and in
// 256- and 512-bit ones (VPCLMULQDQ with AVX2 or AVX-512) on x86-64.
enum class ChecksumPath { Sliced, Clmul128, Clmul256, Clmul512 };
// "sliced-8", "pclmul-128", "vpclmul-256", "vpclmul-512".
const char* checksumPathName(ChecksumPath path);
// Whether this processor (and its system) can take the path.
bool checksumPathAvailable(ChecksumPath path);
// The fastest path available: the one updateChecksum takes.
ChecksumPath bestChecksumPath();
// The CRC by the given path, which must be available (the wide ones end in
// an illegal instruction elsewhere): for tests and the benchmark.
std::uint32_t updateChecksumBy(ChecksumPath path, std::uint32_t checksum, const std::uint8_t* bytes,
                               std::size_t count);
