#include <charconv>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/script_driver.h"
#include "image/copy_engine.h"

// velmora-script [--copy-way=clone|kernel|pipeline] [--kernel-chunk=BYTES]:
// the options make every Patch start with that way of copying, and the
// kernel copy a small image in several calls, so that the fault matrices
// cover each; they are not settings of the tool.
int main(int argc, char** argv) {
  constexpr std::string_view kWay = "--copy-way=";
  constexpr std::string_view kChunk = "--kernel-chunk=";
  CopyTuning copying;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    bool understood = false;
    if (arg.starts_with(kWay)) {
      copying.firstWay = copyWayNamed(arg.substr(kWay.size()));
      understood = copying.firstWay.has_value();
    } else if (arg.starts_with(kChunk)) {
      const std::string_view digits = arg.substr(kChunk.size());
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), copying.kernelChunk);
      understood =
          error == std::errc() && end == digits.data() + digits.size() && copying.kernelChunk > 0;
    }
    if (!understood) {
      std::cerr << "usage: velmora-script [--copy-way=clone|kernel|pipeline] "
                   "[--kernel-chunk=BYTES] < actions\n";
      return 2;
    }
  }
  return runScript(std::cin, std::cout, argv[0], copying);
}
