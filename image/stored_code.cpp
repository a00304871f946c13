#include "image/stored_code.h"

#include "base/path_text.h"
#include "files/file.h"

std::optional<std::uint16_t> readStoredCode(const std::string& imagePath, std::uint32_t offset) {
  if (imagePath.empty()) return std::nullopt;
  fileio::InputFile image;
  if (!image.open(pathFromText(imagePath))) return std::nullopt;
  std::uint8_t bytes[2];
  std::size_t got = 0;
  if (!image.readAt(offset, bytes, sizeof bytes, got) || got != sizeof bytes) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
