// Build-time tool, not installed: writes the emulator's manual page to standard output.
// Usage: vesk-emulator-gendocs <version> <date>
#include <iostream>

#include "options.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vesk-emulator-gendocs <version> <date>\n";
    return 2;
  }
  const cli::ManHeader header{.section = "1",
                              .date = argv[2],
                              .source = std::string("vesk-emulator ") + argv[1],
                              .manual = "vesk-emulator Manual"};
  std::cout << emulator::manPage(header);
  return std::cout.flush() ? 0 : 1;
}
