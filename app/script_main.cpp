#include <iostream>

#include "app/script_driver.h"

// velmora-script < actions: takes no options.
int main(int argc, char** argv) {
  if (argc > 1) {
    std::cerr << "usage: velmora-script < actions\n";
    return 2;
  }
  return runScript(std::cin, std::cout, argv[0]);
}
