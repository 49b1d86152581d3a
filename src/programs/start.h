// What the three programs share at start: the settings, the preferences, the
// arguments and the terminal, built once from the build, the environment and
// the standard streams.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "util/settings.h"
#include "visual/terminal.h"

namespace programs {

struct Start {
  util::Settings settings;
  config::Preferences preferences;
  std::vector<std::string> args;  // without the program name
  visual::Terminal term;
};

// None when the preferences cannot be had; the fatal log line is printed then.
std::optional<Start> start(int argc, char** argv);

}  // namespace programs
