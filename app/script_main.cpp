#include <cstring>
#include <iostream>
#include <optional>

#include "app/script_driver.h"
#include "image/copy_engine.h"

// velmora-script [--copy-way=clone|kernel|pipeline]: the option makes every
// Patch start with that way of copying, so that the fault matrices cover
// each; it is not a setting of the tool.
int main(int argc, char** argv) {
  constexpr const char* kOption = "--copy-way=";
  std::optional<CopyWay> firstWay;
  for (int i = 1; i < argc; ++i) {
    std::optional<CopyWay> way;
    if (std::strncmp(argv[i], kOption, std::strlen(kOption)) == 0)
      way = copyWayNamed(argv[i] + std::strlen(kOption));
    if (!way) {
      std::cerr << "usage: velmora-script [--copy-way=clone|kernel|pipeline] < actions\n";
      return 2;
    }
    firstWay = way;
  }
  return runScript(std::cin, std::cout, argv[0], firstWay);
}
