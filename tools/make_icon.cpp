// Writes the application icon as files:
//   velmora-make-icon app/velmora.ico        the Windows resource (16 to 256)
//   velmora-make-icon --png SIZE FILE.png    one size for the icon theme
// app/velmora.ico is made with the first; the build makes the theme's PNGs
// with the second.
#include <fstream>
#include <iostream>
#include <string>

#include "tools/icon_file.h"
#include "ui/app_icon.h"

namespace {

int write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return write(argv[1], icoFile(appIconImages(kIcoSizes)));
  if (argc == 4 && std::string(argv[1]) == "--png") {
    const std::vector<IconImage> images = appIconImages({std::stoi(argv[2])});
    if (images.size() == 1) return write(argv[3], pngFile(images[0]));
  }
  std::cerr << "usage: velmora-make-icon FILE.ico | velmora-make-icon --png SIZE FILE.png\n";
  return 2;
}
