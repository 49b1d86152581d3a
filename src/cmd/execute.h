// One run of the program: parse, run the command's function, report. The one
// place where a failure becomes the "✗" line and the exit status. A run that
// the program cannot finish itself ends without printing anything and names the
// program that can; only the front starts it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "config/config.h"
#include "util/settings.h"
#include "visual/terminal.h"

namespace cmd {

// What sets the programs built from the one command tree apart (besides the
// run functions they link).
struct ProgramSide {
  Program self;
  // After the command: the release notice, or the follow-up of --version.
  void (*releaseStep)(bool versionFlag, const util::Settings& settings,
                      const visual::Terminal& term);
  Platform* platform = nullptr;  // the network side of the programs that call the API
};

// How a run ended: an exit status, or (the front only) the program that must run
// the same arguments instead, before anything was printed. The front hands on a
// run whose release step must contact the manifest (--version, or a check that
// is due), a command whose run function it does not link, a debug run (one
// program logs a run from start to end), kubectl's credential with no valid
// token, and a completion that needs names from the platform.
struct Outcome {
  int status = 0;
  std::optional<Program> handOver;
};

// Runs the command tree for `args` (without the program name), then the release step.
Outcome Execute(const util::Settings& settings, const config::Preferences& preferences,
                const ProgramSide& program, const std::vector<std::string>& args,
                const visual::Terminal& term);

}  // namespace cmd
