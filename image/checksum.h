// The image checksum: CRC-32 with the reflected polynomial 0xEDB88320,
// starting from 0 and with no final inversion ("123456789" gives 2DFD2D88),
// and the file that holds it as eight capital hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image/file_io.h"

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
// True when updateChecksum folds with carry-less multiply on this processor.
bool checksumUsesCarrylessMultiply();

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
// The same within a Patch that holds `claims`, to which the checksum file's
// folder is added; `image` is the image's identity, which the temporary
// file must never be.
fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum,
                                 fileio::FolderClaims& claims, std::optional<fileio::FileId> image);
