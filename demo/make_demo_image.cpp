// Writes demo.nb0: a made-up 1 MiB firmware image whose pool codes sit at
// the offsets of the demo firmware types (see fwtypes.cfg and ppsize.cfg).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "demo.nb0";
  std::vector<std::uint8_t> image(1 << 20);
  std::mt19937 random(2026);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  struct Code {
    std::uint32_t offset;
    std::uint16_t code;
  };
  const Code codes[] = {
      {0x1000, 0x0800},   // Aurora M1: 8 MB
      {0x2040, 0x1800},   // Aurora M2: 24 MB
      {0x10020, 0x2000},  // Borealis X: 32 MB
      {70000, 0x0777},    // Cinder Lite: a code no size has
  };
  for (const Code& c : codes) {
    image[c.offset] = c.code & 0xFF;
    image[c.offset + 1] = c.code >> 8;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::perror(path);
    return 1;
  }
  return 0;
}
