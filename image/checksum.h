// The image checksum: CRC-32 with the reflected polynomial 0xEDB88320,
// starting from 0 and with no final inversion ("123456789" gives 2DFD2D88),
// and the file that holds it as eight capital hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/failure.h"
#include "files/file_io.h"

// Runs the CRC over `count` bytes starting from `checksum`. Feeding an image
// in pieces gives the same result as feeding it at once.
std::uint32_t updateChecksum(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t count);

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

// "0000ABCD" for 0xABCD.
std::string formatChecksum(std::uint32_t checksum);

// The checksum file beside the image: the last "." of the file name becomes
// "_" and ".crc" is appended ("rom.old.nb0" gives "rom.old_nb0.crc").
// Throws Exception when the file name has no "." at all.
std::string checksumFileName(const std::string& imagePath);

// Writes the checksum text, nothing else, as the checksum file of
// `imagePath`: a new file in its place, whole or not at all. Throws as
// checksumFileName does.
fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum);
// What the checksum file beside an image says, read back: exactly eight
// hexadecimal digits, either case, and at most one line break after them
// (LF or CR LF). Throws as checksumFileName does.
struct StoredChecksum {
  enum class Kind { Found, Missing, Unreadable, Malformed } kind = Kind::Missing;
  std::uint32_t value = 0;           // Found
  std::optional<FileFailure> cause;  // Unreadable
};
StoredChecksum readChecksumFile(const std::string& imagePath);

// The CRC of the whole regular file `path`, read front to back.
fileio::Status checksumOfFile(const std::filesystem::path& path, std::uint32_t& out);

// How a Patch writes the checksum file of the image it has just replaced.
struct ChecksumWrite {
  // The folders the Patch holds; the checksum file's folder is added.
  fileio::FolderClaims* claims = nullptr;
  // The old image, which the temporary file must never be.
  std::optional<fileio::FileId> oldImage;
  // The new image: right before the checksum file's rename, the image's name
  // must still hold it, or nothing is written (ImageReplacedMeanwhile).
  std::optional<fileio::FileId> newImage;
  // Set once the checksum file stands in its place, also when the flush of
  // its folder then fails.
  bool written = false;
};
fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum,
                                 ChecksumWrite& how);
