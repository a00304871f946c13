/*
 * Finds the 16-bit code at an offset of an image, given as a path or as bytes in memory, and looks
 * it up in a list of sizes' codes. Both routes join the bytes with codeOf and search with
 * sizeWithCode. They differ in how the bytes are reached, and in that Unreadable comes only from a
 * path.
 */
#include "image/stored_code.h"

#include "base/path_text.h"
#include "files/file.h"

namespace {

std::uint16_t codeOf(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The code at `offset`, or why there is none.
StoredSize codeAt(const std::string& imagePath, std::uint32_t offset) {
  // Starts as Unreadable, so the early returns below need set nothing.
  StoredSize stored;
  if (imagePath.empty()) return stored;
  files::InputFile image;
  if (!image.open(pathFromText(imagePath))) return stored;
  std::uint8_t bytes[2];
  std::size_t got = 0;
  if (!image.readAt(offset, bytes, sizeof bytes, got)) return stored;
  if (got != sizeof bytes) {
    stored.kind = StoredSize::Kind::PastEnd;
    return stored;
  }
  // Found means here only that the code was read; `size` stays 0 until sizeWithCode has searched.
  stored.kind = StoredSize::Kind::Found;
  stored.code = codeOf(bytes);
  return stored;
}

StoredSize sizeOfCode(const StoredSize& read, const std::vector<std::uint32_t>& sizeCodes) {
  if (read.kind != StoredSize::Kind::Found) return read;
  return sizeWithCode(read.code, sizeCodes);
}

}  // namespace

std::optional<std::uint16_t> readStoredCode(const std::string& imagePath, std::uint32_t offset) {
  const StoredSize read = codeAt(imagePath, offset);
  if (read.kind != StoredSize::Kind::Found) return std::nullopt;
  return read.code;
}

std::optional<std::uint16_t> storedCodeIn(std::span<const std::uint8_t> image,
                                          std::uint32_t offset) {
  // The length is tested first because size() - 2 would wrap for fewer than two bytes. Adding 2 to
  // `offset` instead could wrap near 0xFFFFFFFF. With three bytes, offset 1 passes and 2 does not.
  if (image.size() < 2 || offset > image.size() - 2) return std::nullopt;
  return codeOf(image.data() + offset);
}

StoredSize sizeWithCode(std::uint16_t code, const std::vector<std::uint32_t>& sizeCodes) {
  StoredSize stored;
  stored.kind = StoredSize::Kind::NoSuchSize;
  stored.code = code;
  for (std::size_t i = 0; i < sizeCodes.size(); ++i) {
    if (sizeCodes[i] == code) {
      stored.kind = StoredSize::Kind::Found;
      stored.size = i;
      break;
    }
  }
  return stored;
}

StoredSize storedSizeOf(const std::string& imagePath, std::uint32_t offset,
                        const std::vector<std::uint32_t>& sizeCodes) {
  return sizeOfCode(codeAt(imagePath, offset), sizeCodes);
}

StoredSize storedSizeIn(std::span<const std::uint8_t> image, std::uint32_t offset,
                        const std::vector<std::uint32_t>& sizeCodes) {
  const std::optional<std::uint16_t> code = storedCodeIn(image, offset);
  if (!code) return {StoredSize::Kind::PastEnd, 0, 0};
  return sizeWithCode(*code, sizeCodes);
}
