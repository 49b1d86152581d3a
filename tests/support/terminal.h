// A terminal on string streams, for driving commands and prompts in-process:
// nothing is a terminal and there is no colour.
#pragma once

#include <sstream>
#include <string>

#include "visual/terminal.h"

struct StringTerminal {
  explicit StringTerminal(std::string input = "") : in(std::move(input)) {}
  std::istringstream in;
  std::ostringstream out, err;
  visual::Terminal term{in, out, err};
};
