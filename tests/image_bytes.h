// Images as bytes for the tests: made up, written, read back, and patched
// by the model.
#pragma once

#include <algorithm>
#include <cstddef>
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

// Writes `bytes` leaving each 4 KiB block of zeros unwritten: a hole, where
// the file system keeps holes.
inline void writeSparse(const std::filesystem::path& path, const Bytes& bytes) {
  constexpr std::size_t kBlock = 4096;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
      const std::size_t size = std::min(kBlock, bytes.size() - at);
      const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
      if (std::all_of(begin, begin + static_cast<std::ptrdiff_t>(size),
                      [](std::uint8_t b) { return b == 0; }))
        continue;
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(bytes.data() + at),
                static_cast<std::streamsize>(size));
    }
  }
  std::filesystem::resize_file(path, bytes.size());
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
