// Whole-file reads and writes with the error texts users see.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The system's text for an errno value, lower-case as in "no such file or directory".
std::string errnoText(int errnum);

// Reads a whole file. Fails with "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> readFile(const std::string& path);

// Reads a descriptor to its end; `name` stands for it in errors ("read <name>: <reason>").
Result<std::string> readAll(int fd, const std::string& name);

// Writes a file in place: created with `mode` (subject to the umask) when missing,
// otherwise truncated and rewritten, keeping its mode, owner and inode. Fails with
// "open <path>: <reason>" or "write <path>: <reason>".
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces a file as a whole: a temporary file in the same directory is written,
// synced and renamed over the target. A new file gets `mode` (subject to the umask);
// an existing file keeps its mode. A symlink is written through to its target.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates a directory and its missing parents with `mode` (subject to the umask).
// Fails with "mkdir <path>: <reason>".
Result<void> makeDirs(const std::string& path, mode_t mode);

// Joins two path parts with one slash.
std::string joinPath(std::string_view a, std::string_view b);

// The value of an environment variable, empty when unset.
std::string getenvOr(const char* name);

}  // namespace util
