// Whole-file reads and writes with the error texts users see.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// The system's text for an errno value, lower-case as in "no such file or directory".
std::string errnoText(int errnum);

// Reads a whole file the user names, which may also be a pipe or a FIFO (process
// substitution), up to `limit` bytes. Fails with "open <path>: <reason>",
// "read <path>: <reason>" or "read <path>: larger than <limit>".
Result<std::string> readFile(const std::string& path, size_t limit);

// Reads a descriptor to its end, up to `limit` bytes (a device such as /dev/zero
// has none); `name` stands for it in errors ("read <name>: <reason>",
// "read <name>: larger than <limit>").
Result<std::string> readAll(int fd, const std::string& name, size_t limit);

// Writes a file in place: created with `mode` (subject to the umask) when missing,
// otherwise truncated and rewritten, keeping its mode, owner and inode. Fails with
// "open <path>: <reason>" or "write <path>: <reason>".
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);

// Reads one of the program's own files (configuration, token files, the release-check
// record, the CA bundle), where something else in its place must not hang or exhaust
// the program: opened without blocking, read only when it is a regular file of at most
// `limit` bytes. Fails with "open <path>: <reason>", "read <path>: not a regular file"
// or "read <path>: larger than <limit>".
Result<std::string> readOwnFile(const std::string& path, size_t limit);

// The trusted CA bundle (PEM) in `path`, the file SSL_CERT_FILE names, for every TLS
// connection; empty when `path` is empty (the system store applies). Fails with
// "failed to read SSL_CERT_FILE: <cause>", also when the file holds no certificate,
// which would otherwise silently fall back to the system store. The file is read
// once per process while the same file is asked for: every connection needs it,
// and a bundle is some hundred KiB.
Result<std::shared_ptr<const std::string>> readCABundle(const std::string& path);

// A byte count as people read it: "4 MiB", "64 KiB", "100 bytes".
std::string sizeText(size_t bytes);

// Replaces a file as a whole: a temporary file in the same directory is written,
// synced and renamed over the target. A new file gets `mode` (subject to the umask);
// an existing file keeps its mode. A symlink is written through to its target.
// A device, pipe or socket at the target is refused, never replaced.
Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// writeFileAtomic in two steps, for a write that must not fail for want of space
// once something irrevocable has happened: `reserve` creates the temporary file
// with `size` bytes set aside (failing at once when the disk is full), `commit`
// writes the data and renames it over the target. A replacement never committed
// is removed: also when the process ends on SIGINT, SIGTERM or SIGHUP (see
// removeTempsOnSignals). Its temporary file, ".<name>.tmp-<pid>-<random>", names
// its owner, so that one left by a process killed outright can be told apart.
class Replacement {
 public:
  static Result<Replacement> reserve(const std::string& path, size_t size, mode_t mode);
  Result<void> commit(std::string_view data);

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  ~Replacement();

 private:
  Replacement() = default;
  void discard();

  int fd_ = -1;
  int slot_ = -1;  // in the list of temporary files removed on a signal
  std::string temp_;
  std::string target_;
};

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files of the
// replacements under way, then end the process as they would have. A signal that
// is ignored stays ignored.
void removeTempsOnSignals();

// Whether `name` (a file name without folder) is a replacement's temporary file.
bool isTempName(std::string_view name);

// Removes the temporary files in `dir` whose owner is no longer running (killed
// outright, or a machine that lost power). Best effort: what cannot be removed stays.
void removeStaleTemps(const std::string& dir);

// Creates a directory and its missing parents with `mode` (subject to the umask).
// Fails with "mkdir <path>: <reason>".
Result<void> makeDirs(const std::string& path, mode_t mode);

// Joins two path parts with one slash.
std::string joinPath(std::string_view a, std::string_view b);

// The folder part of `path`: "." when it has none, "/" for a file at the root.
std::string dirName(const std::string& path);

}  // namespace util
