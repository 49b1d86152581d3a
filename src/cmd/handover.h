// The front program's way to the programs that run the network commands, the
// way git runs its helpers: they live at a fixed place relative to the front's
// own file (never looked up through PATH, the environment or the current
// directory), must come from the same build, and replace the front's process.
// The session program runs sign-in, sign-out and the renewal of the kubectl
// credential, which need the identity provider but none of the platform API's
// libraries; the full program runs everything.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace cmd {

// Whether the session program runs the command at `path` (its handler path).
bool isSessionCommand(const std::string& path);

// A program next to the running front: its directory joined with `relativeDir`
// and `name`.
util::Result<std::string> programPath(const std::string& relativeDir, const std::string& name);

// Runs the program at `path` with `args` when it carries the build mark
// `build`; otherwise, or when it cannot be run, prints the "✗" line naming the
// path and ends the process with status 1.
[[noreturn]] void RunProgram(const std::string& path, const std::string& build,
                             const std::vector<std::string>& args);

}  // namespace cmd
