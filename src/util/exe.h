// The files of one build: each program the front runs, and the module those
// programs load, carries the build it belongs to, and is found only next to
// the running program's own file.
#pragma once

#include <string>

#include "util/error.h"

// The section in which a file of the build carries its build mark
// (build_mark.cpp).
#define RIZEVEV_BUILD_MARK_SECTION ".rizevev_build"

// The running program's own build mark.
extern "C" const char rizevevBuildMark[];

namespace util {

// The directory of the running program's file, as the kernel records it
// (/proc/self/exe): symbolic links (veskctl, the links of the build tree) are
// resolved, and neither the environment nor the current directory plays a part.
Result<std::string> ownDirectory();

// The build mark that the ELF file open on `fd` carries; an error when it is no
// such file or carries none.
Result<std::string> buildMarkOf(int fd);

// Opens the file at `path` to run or load it: a regular file (opened without
// blocking, so that a FIFO in its place is refused at once) that carries this
// build's mark. The file checked is the file used: run or load it through the
// descriptor, then close it. The error text is the reason alone.
Result<int> openSameBuild(const std::string& path);

}  // namespace util
