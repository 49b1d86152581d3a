// Advisory locks that keep concurrent rizevev processes from undoing each other's
// changes to the account store. They are flock locks on files in the cache
// directory, so the kernel releases them when a process ends, however it ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/cache.h"
#include "util/error.h"

namespace config {

// How long a change to the account store waits for another process's change.
inline constexpr std::chrono::milliseconds kStoreLockPatience = std::chrono::seconds(30);

// An exclusive lock on the lock file `name` in the cache directory (created 0600);
// released when destroyed.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

  // Takes the lock when it is free; nullopt when another holder has it.
  static util::Result<std::optional<FileLock>> tryLock(const CacheDir& cache,
                                                       const std::string& name);
  // Waits for the lock, at most `patience` (without limit when absent).
  static util::Result<FileLock> lock(const CacheDir& cache, const std::string& name,
                                     std::optional<std::chrono::milliseconds> patience);

 private:
  friend class StoreLock;
  FileLock(int fd, std::string path);
  static util::Result<FileLock> open(const CacheDir& cache, const std::string& name);
  // Waits for the lock when `wait`; otherwise reports whether it was free.
  util::Result<bool> take(bool wait);

  int fd_;
  std::string path_;
};

// The lock around every read-modify-write of config.json and the token files.
// Re-entrant within the process, so that a renewal can hold it across the
// SaveAccount that stores its result (the program's logic runs on one thread).
class StoreLock {
 public:
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock();

  // Taking it first removes the token files that processes no longer running had
  // reserved (util::removeStaleTemps).
  static util::Result<StoreLock> acquire(const CacheDir& cache,
                                         std::chrono::milliseconds patience = kStoreLockPatience);

 private:
  StoreLock() = default;
  bool held_ = true;
};

// Held while a browser sign-in is under way, so that one process signs in and
// the others wait for it; waiting has no limit, as a sign-in has none.
inline constexpr const char* kSignInLock = "signin.lock";

}  // namespace config
