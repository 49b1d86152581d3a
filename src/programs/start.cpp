#include "start.h"

#include <iostream>

#include "logger/logger.h"
#include "util/fs.h"

namespace programs {

std::optional<Start> start(int argc, char** argv) {
  // Space reserved for a write that a signal cuts short is given back.
  util::removeTempsOnSignals();
  util::Settings settings = util::processSettings(RIZEVEV_VERSION);
  auto preferences = config::LoadPreferences(settings);
  if (!preferences) {
    logger::Fatal(std::cerr, preferences.error().message);
    return std::nullopt;
  }
  visual::Terminal term = visual::processTerminal(settings);
  return Start{std::move(settings), std::move(*preferences),
               std::vector<std::string>(argv + 1, argv + argc), term};
}

}  // namespace programs
