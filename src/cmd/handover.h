// The front program's way to the full program, the way git runs its helpers:
// the full program lives at a fixed place relative to the front's own file
// (never looked up through PATH, the environment or the current directory),
// must come from the same build, and replaces the front's process.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

// The section in which the full program carries its build, for the front to
// read before running it: [[gnu::used, gnu::section(RIZEVEV_BUILD_MARK_SECTION)]].
#define RIZEVEV_BUILD_MARK_SECTION ".rizevev_build"

namespace cmd {

// The full program next to the running front: its directory joined with
// `relativeDir` and `name`.
util::Result<std::string> fullProgramPath(const std::string& relativeDir, const std::string& name);

// The build mark that the ELF file open on `fd` carries; an error when it is no
// such file or carries none.
util::Result<std::string> buildMarkOf(int fd);

// Runs the full program at `path` with `args` when it carries the build mark
// `build`; otherwise, or when it cannot be run, prints the "✗" line naming the
// path and ends the process with status 1.
[[noreturn]] void RunFullProgram(const std::string& path, const std::string& build,
                                 const std::vector<std::string>& args);

}  // namespace cmd
