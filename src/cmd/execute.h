// One run of the program: parse, run the command's function, report. The one
// place where a failure becomes the "✗" line and the exit status.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "config/config.h"

namespace cmd {

struct Streams {
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
};

// Runs the command tree for `args` (without the program name) with the run
// functions of `handlers`, then the release step. Returns the exit status.
int Execute(const std::string& version, const config::Preferences& preferences,
            const Handlers& handlers, Platform* platform, const std::vector<std::string>& args,
            Streams streams = {});

}  // namespace cmd
