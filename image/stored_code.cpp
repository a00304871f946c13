#include "image/stored_code.h"

#include "base/path_text.h"
#include "files/file.h"

std::optional<std::uint16_t> readStoredCode(const std::string& imagePath, std::uint32_t offset) {
  if (imagePath.empty()) return std::nullopt;
  files::InputFile image;
  if (!image.open(pathFromText(imagePath))) return std::nullopt;
  std::uint8_t bytes[2];
  std::size_t got = 0;
  if (!image.readAt(offset, bytes, sizeof bytes, got) || got != sizeof bytes) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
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
  const std::optional<std::uint16_t> code = readStoredCode(imagePath, offset);
  if (!code) return {};
  return sizeWithCode(*code, sizeCodes);
}
