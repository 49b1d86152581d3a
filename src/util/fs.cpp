#include "util/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

namespace util {

namespace {

std::string pathError(std::string_view op, std::string_view path, int errnum) {
  return std::string(op) + " " + std::string(path) + ": " + errnoText(errnum);
}

// Follows a chain of symlinks to the file that is really written, which may
// not exist yet (a dangling link names the file to create).
Result<std::string> resolveTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return fail(pathError("readlink", current, errno), errno);
    target.resize(static_cast<size_t>(n));
    current = target.starts_with('/') ? target : joinPath(dirName(current), target);
  }
  return fail(pathError("open", path, ELOOP), ELOOP);
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path, errno), errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Makes sure that `size` bytes of a regular file can be written without the disk
// running full. Where the file system cannot allocate, what lies beyond the file's
// end is written as zeros instead; the content before it stays.
Result<void> reserveSpace(int fd, size_t size, const std::string& path) {
  if (size == 0) return {};
  int err = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (err == EOPNOTSUPP || err == EINVAL) {
    struct stat st;
    err = fstat(fd, &st) != 0 ? errno : 0;
    static const char zeros[4096] = {};
    for (off_t at = err == 0 ? st.st_size : 0; err == 0 && at < static_cast<off_t>(size);) {
      const size_t chunk = std::min(sizeof zeros, size - static_cast<size_t>(at));
      const ssize_t n = ::pwrite(fd, zeros, chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) err = n < 0 ? errno : ENOSPC;
      at += n > 0 ? n : 0;
    }
  }
  if (err == 0) return {};
  return fail(pathError("write", path, err), err);
}

// The temporary files of the replacements under way, for the signal handler: it
// may only read what was completely written, and it calls nothing but unlink.
struct TempSlot {
  std::atomic<bool> used{false};
  char path[4096] = {};
};
std::array<TempSlot, 8> tempSlots;
std::mutex tempSlotsMutex;

int registerTemp(const std::string& path) {
  if (path.size() >= sizeof(TempSlot::path)) return -1;
  std::lock_guard lock(tempSlotsMutex);
  for (size_t i = 0; i < tempSlots.size(); ++i) {
    if (tempSlots[i].used.load(std::memory_order_relaxed)) continue;
    std::memcpy(tempSlots[i].path, path.c_str(), path.size() + 1);
    tempSlots[i].used.store(true, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterTemp(int slot) {
  if (slot >= 0) tempSlots[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempsAndEnd(int signal) {
  for (auto& slot : tempSlots)
    if (slot.used.load(std::memory_order_acquire)) ::unlink(slot.path);
  // The default action ends the process as the signal would have (status 128+n).
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

constexpr std::string_view kTempMark = ".tmp-";

// A fresh temporary file next to `target`, created with `mode` so that the
// kernel applies the umask exactly as for a direct create.
Result<std::pair<int, std::string>> createTemp(const std::string& target, mode_t mode) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 2);
  auto slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = dir + "." + name + std::string(kTempMark) + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 6; ++i) tmp += alphabet[pick(random)];
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) return fail(pathError("open", target, errno), errno);
  }
  return fail(pathError("open", target, EEXIST), EEXIST);
}

}  // namespace

std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string errnoText(int errnum) {
  char buf[256];
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Result<std::string> readAll(int fd, const std::string& name, size_t limit) {
  std::string data;
  char buf[65536];
  // Read one byte past the limit: a file may grow while it is read.
  while (data.size() <= limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - data.size()));
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("read", name, errno), errno);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return fail("read " + name + ": larger than " + sizeText(limit), EFBIG);
}

Result<std::string> readFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno), errno);
  auto data = readAll(fd, path, limit);
  ::close(fd);
  return data;
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(pathError("open", path, errno), errno);
  auto written = [&]() -> Result<void> {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return writeAll(fd, data, path);
    // The new size is reserved before the old content is touched, and the old tail
    // is cut only after the new content is in: a full disk leaves the file whole.
    if (auto reserved = reserveSpace(fd, data.size(), path); !reserved) return reserved;
    if (auto all = writeAll(fd, data, path); !all) return all;
    if (ftruncate(fd, static_cast<off_t>(data.size())) != 0)
      return fail(pathError("write", path, errno), errno);
    return {};
  }();
  if (::close(fd) != 0 && written) return fail(pathError("close", path, errno), errno);
  return written;
}

Result<std::string> readOwnFile(const std::string& path, size_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno), errno);
  auto result = [&]() -> Result<std::string> {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(pathError("read", path, errno), errno);
    if (S_ISDIR(st.st_mode)) return fail(pathError("read", path, EISDIR), EISDIR);
    if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file", EINVAL);
    if (static_cast<size_t>(st.st_size) > limit)
      return fail("read " + path + ": larger than " + sizeText(limit), EFBIG);
    return readAll(fd, path, limit);
  }();
  ::close(fd);
  return result;
}

Result<std::shared_ptr<const std::string>> readCABundle(const std::string& path) {
  // Corporate bundles can be large; the system bundle is a few hundred KiB.
  constexpr size_t kCABundleLimit = 16 << 20;
  static std::mutex mutex;
  static std::optional<std::pair<std::string, Result<std::shared_ptr<const std::string>>>> read;
  std::lock_guard lock(mutex);
  if (read && read->first == path) return read->second;
  auto pem = [&]() -> Result<std::shared_ptr<const std::string>> {
    if (path.empty()) return std::make_shared<const std::string>();
    auto data = readOwnFile(path, kCABundleLimit);
    if (!data) return wrap("failed to read SSL_CERT_FILE", data.error());
    if (data->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      return fail("failed to read SSL_CERT_FILE: no certificate in " + path);
    return std::make_shared<const std::string>(std::move(*data));
  }();
  read.emplace(path, pem);
  return pem;
}

std::string sizeText(size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Result<Replacement> Replacement::reserve(const std::string& path, size_t size, mode_t mode) {
  // An empty name would otherwise put the temporary file in the working directory.
  if (path.empty()) return fail(pathError("open", path, ENOENT), ENOENT);
  auto target = resolveTarget(path);
  if (!target) return std::unexpected(target.error());

  struct stat existing;
  bool exists = ::stat(target->c_str(), &existing) == 0;
  // Renaming over a device, pipe or socket (KUBECONFIG=/dev/null) would replace
  // it with a regular file. A directory needs no check: the rename fails.
  if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
    return fail("write " + *target + ": not a regular file");
  auto temp = createTemp(*target, exists ? 0600 : mode);
  if (!temp) return std::unexpected(temp.error());
  Replacement file;
  file.fd_ = temp->first;
  file.temp_ = temp->second;
  file.target_ = *target;
  file.slot_ = registerTemp(file.temp_);
  if (exists && fchmod(file.fd_, existing.st_mode & 07777) != 0)
    return fail(pathError("chmod", *target, errno), errno);
  if (auto reserved = reserveSpace(file.fd_, size, *target); !reserved)
    return std::unexpected(reserved.error());
  return file;
}

Replacement::Replacement(Replacement&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
  }
  return *this;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  ::unlink(temp_.c_str());
  unregisterTemp(std::exchange(slot_, -1));
}

Result<void> Replacement::commit(std::string_view data) {
  if (fd_ < 0) return fail(pathError("write", target_, EBADF), EBADF);
  auto result = [&]() -> Result<void> {
    if (auto written = writeAll(fd_, data, target_); !written) return written;
    // What was reserved beyond the data goes.
    if (ftruncate(fd_, static_cast<off_t>(data.size())) != 0)
      return fail(pathError("write", target_, errno), errno);
    if (fsync(fd_) != 0) return fail(pathError("sync", target_, errno), errno);
    return {};
  }();
  if (::close(std::exchange(fd_, -1)) != 0 && result)
    result = fail(pathError("close", target_, errno), errno);
  if (result && ::rename(temp_.c_str(), target_.c_str()) != 0)
    result = fail("rename " + temp_ + " " + target_ + ": " + errnoText(errno), errno);
  if (!result) ::unlink(temp_.c_str());
  unregisterTemp(std::exchange(slot_, -1));
  if (!result) return result;

  // The rename is durable only once the directory is synced. The file is
  // already replaced at this point, so a failure here is not reported.
  int dirFd = ::open(dirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

Result<void> writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto file = Replacement::reserve(path, data.size(), mode);
  if (!file) return std::unexpected(file.error());
  return file->commit(data);
}

void removeTempsOnSignals() {
  for (int signal : kCleanupSignals) {
    struct sigaction action {
    }, previous{};
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    action.sa_handler = removeTempsAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

bool isTempName(std::string_view name) {
  return name.starts_with('.') && name.find(kTempMark) != std::string_view::npos;
}

void removeStaleTemps(const std::string& dir) {
  DIR* stream = opendir(dir.c_str());
  if (!stream) return;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    const size_t mark = name.rfind(kTempMark);
    if (!isTempName(name) || mark == std::string_view::npos) continue;
    // ".<name>.tmp-<pid>-<random>"; a name of another form is left alone.
    const std::string_view owner = name.substr(mark + kTempMark.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
    if (ec != std::errc() || pid <= 0 || end == owner.data() + owner.size() || *end != '-')
      continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(dirfd(stream), entry->d_name, 0);
  }
  closedir(stream);
}

Result<void> makeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, ENOTDIR), ENOTDIR);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = makeDirs(trimmed.substr(0, slash), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(pathError("mkdir", path, err), err);
  }
  return {};
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  if (b.empty()) return std::string(a);
  std::string joined(a);
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  if (joined != "/") joined += '/';
  return joined + std::string(b);
}

}  // namespace util
