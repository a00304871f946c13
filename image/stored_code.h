// The stored pool code: two bytes of the image at a firmware type's offset,
// low byte first, and the pool size it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Reads the code at `offset` of the image. Nothing when the image cannot be
// opened or read, or holds fewer than offset + 2 bytes (storedSizeOf tells
// the two apart).
std::optional<std::uint16_t> readStoredCode(const std::string& imagePath, std::uint32_t offset);
// The same for an image given as its bytes, for a front end without files.
std::optional<std::uint16_t> storedCodeIn(std::span<const std::uint8_t> image,
                                          std::uint32_t offset);

// Which pool size an image holds for one firmware type, or why that cannot
// be told: the window selects it, velmora-cli shows it and patches only
// such an image.
struct StoredSize {
  enum class Kind {
    Found,       // `code` is the code of the size at `size`
    NoSuchSize,  // `code` names no size
    Unreadable,  // the image cannot be opened or read
    PastEnd,     // the image ends before the code's second byte
  } kind = Kind::Unreadable;
  std::uint16_t code = 0;
  std::size_t size = 0;  // an index into the sizes' codes
};

// The size whose code `code` is: the first of `sizeCodes` with it. Only
// the low 16 bits reach an image, so a code above 0xFFFF never matches.
StoredSize sizeWithCode(std::uint16_t code, const std::vector<std::uint32_t>& sizeCodes);
// The same for the code the image holds at `offset`.
StoredSize storedSizeOf(const std::string& imagePath, std::uint32_t offset,
                        const std::vector<std::uint32_t>& sizeCodes);
StoredSize storedSizeIn(std::span<const std::uint8_t> image, std::uint32_t offset,
                        const std::vector<std::uint32_t>& sizeCodes);
