// Writes the application icon as an .ico file: app/velmora.ico, which the
// Windows executable carries as its resource, is made with
//   build/velmora-make-icon app/velmora.ico
#include <fstream>
#include <iostream>

#include "ui/app_icon.h"
#include "window/icon_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmora-make-icon FILE.ico\n";
    return 2;
  }
  const std::string bytes = icoFile(kAppIcon);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good() ? 0 : 1;
}
