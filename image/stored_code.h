// The stored pool code: two bytes of the image at a firmware type's offset,
// low byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Reads the code at `offset` of the image. Nothing when the image cannot be
// opened or read, or holds fewer than offset + 2 bytes.
std::optional<std::uint16_t> readStoredCode(const std::string& imagePath, std::uint32_t offset);
