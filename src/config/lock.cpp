#include "config/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "config/cache.h"
#include "util/fs.h"

namespace config {

namespace {

constexpr const char* kStoreLock = "store.lock";

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// This process's hold on the store lock, shared by nested holders.
int storeFd = -1;
int storeDepth = 0;

}  // namespace

FileLock::FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

util::Result<FileLock> FileLock::open(const CacheDir& cache, const std::string& name) {
  if (!cache) return std::unexpected(cache.error());
  if (auto made = util::makeDirs(*cache, 0700); !made) return std::unexpected(made.error());
  std::string path = util::joinPath(*cache, name);
  // Close-on-exec: a browser opener started during a sign-in must not keep the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::fail("open " + path + ": " + util::errnoText(errno), errno);
  return FileLock(fd, std::move(path));
}

util::Result<bool> FileLock::take(bool wait) {
  while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (!wait && errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return util::fail("lock " + path_ + ": " + util::errnoText(errno), errno);
  }
  return true;
}

util::Result<std::optional<FileLock>> FileLock::tryLock(const CacheDir& cache,
                                                        const std::string& name) {
  auto lock = open(cache, name);
  if (!lock) return std::unexpected(lock.error());
  auto taken = lock->take(false);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::nullopt;
  return std::optional<FileLock>(std::move(*lock));
}

util::Result<FileLock> FileLock::lock(const CacheDir& cache, const std::string& name,
                                      std::optional<std::chrono::milliseconds> patience) {
  auto lock = open(cache, name);
  if (!lock) return lock;
  if (!patience) {
    if (auto taken = lock->take(true); !taken) return std::unexpected(taken.error());
    return lock;
  }
  // flock cannot wait with a limit, so a bounded wait polls, often at first:
  // the store is held for milliseconds unless a renewal talks to the provider.
  const auto deadline = std::chrono::steady_clock::now() + *patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = lock->take(false);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return lock;
    if (std::chrono::steady_clock::now() >= deadline) {
      return util::fail(
          "another rizevev process has held " + lock->path_ + " for " + durationText(*patience),
          EWOULDBLOCK);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

StoreLock::StoreLock(StoreLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}

StoreLock::~StoreLock() {
  if (held_ && --storeDepth == 0) {
    ::close(storeFd);
    storeFd = -1;
  }
}

util::Result<StoreLock> StoreLock::acquire(const CacheDir& cache,
                                           std::chrono::milliseconds patience) {
  if (storeDepth == 0) {
    auto lock = FileLock::lock(cache, kStoreLock, patience);
    if (!lock) return util::wrap("failed to lock the account store", lock.error());
    storeFd = std::exchange(lock->fd_, -1);
    // What a process killed outright had reserved is nobody's now.
    if (auto tokens = getTokenCacheDir(cache)) util::removeStaleTemps(*tokens);
  }
  ++storeDepth;
  return StoreLock();
}

}  // namespace config
