// One run of the program: parse, run the command's function, report. The one
// place where a failure becomes the "✗" line and the exit status, and the one
// boundary between the front program (local commands, no network library) and
// the programs that it hands everything else to.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "config/config.h"
#include "util/settings.h"

namespace cmd {

struct Streams {
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
};

// Runs the program that runs the command at `path` (its handler path; empty
// when the run needs the full program whatever the command: a release fetch,
// names for completion) with the same arguments. Does not return: when that
// program cannot be run, it prints the "✗" line and ends the process with status 1.
// The front hands over, always before it has printed anything: a run
// whose release step must contact the manifest (--version, or a check that is
// due), a command it has no run function for, a debug run, and a run function
// that finds it needs the network (get-token with no valid token).
using HandOver = void (*)(const std::vector<std::string>& args, const std::string& path);

// What sets the programs built from the one command tree apart.
struct Program {
  const Handlers& handlers;
  // After the command: the release notice, or the follow-up of --version.
  void (*releaseStep)(bool versionFlag, const util::Settings& settings, std::ostream& err);
  Platform* platform = nullptr;  // the full program's network side
  HandOver handOver = nullptr;   // the front program's way to everything else
  // The full program's names for completion; the front hands a completion that
  // needs them over, so it answers everything else (command and flag names,
  // fixed choices) without loading a network library.
  const NameSources* names = nullptr;
};

// Runs the command tree for `args` (without the program name) with the run
// functions of `program`, then the release step. Returns the exit status.
int Execute(const util::Settings& settings, const config::Preferences& preferences,
            const Program& program, const std::vector<std::string>& args, Streams streams = {});

}  // namespace cmd
