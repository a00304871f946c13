// Images as bytes for the tests: made up, written, read back, and patched
// by the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline Bytes randomBytes(std::size_t size, unsigned start) {
  std::mt19937 random(start);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What a patched image must be: the old one with the code's two bytes at the
// offset, where they fall inside it.
inline Bytes expectedImage(Bytes image, std::uint64_t offset, std::uint32_t code) {
  if (offset < image.size()) image[offset] = code & 0xFF;
  if (offset + 1 < image.size()) image[offset + 1] = (code >> 8) & 0xFF;
  return image;
}
