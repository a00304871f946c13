#include <iostream>

#include "app/script_driver.h"

int main(int, char** argv) {
  return runScript(std::cin, std::cout, argv[0]);
}
