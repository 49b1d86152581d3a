#include "cmd/handover.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>

#include "util/fs.h"
#include "visual/visual.h"

namespace cmd {

namespace {

// Reads exactly `size` bytes at `offset`; a short file is an error like any other.
bool readAt(int fd, void* into, size_t size, uint64_t offset) {
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return false;
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

[[noreturn]] void refuse(const std::string& message) {
  std::cout.flush();
  visual::FatalError(std::cerr, message);
  std::exit(1);
}

}  // namespace

bool isSessionCommand(const std::string& path) {
  return path == "auth login" || path == "auth logout" || path == "auth get-token" ||
         path == "kubernetes get-token";
}

util::Result<std::string> programPath(const std::string& relativeDir, const std::string& name) {
  // The kernel's own record of the running file: symbolic links (veskctl, or the
  // links of the build tree) are resolved, the environment plays no part.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return util::fail("readlink /proc/self/exe: " + util::errnoText(errno), errno);
  // That path has no links left in it, so ".." can be taken away as written.
  std::filesystem::path exe(std::string(self, static_cast<size_t>(n)));
  return (exe.parent_path() / relativeDir / name).lexically_normal().string();
}

util::Result<std::string> buildMarkOf(int fd) {
  const auto notOurs = [] { return util::fail("not a rizevev program"); };
  ElfW(Ehdr) header;
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum)
    return notOurs();
  // A header table and a name table of sane sizes: the file may be damaged.
  constexpr size_t kMaxNames = 1 << 16;
  constexpr size_t kMaxMark = 1024;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!readAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff))
    return notOurs();
  const ElfW(Shdr)& nameTable = sections[header.e_shstrndx];
  if (nameTable.sh_size == 0 || nameTable.sh_size > kMaxNames) return notOurs();
  std::string names(nameTable.sh_size, '\0');
  if (!readAt(fd, names.data(), names.size(), nameTable.sh_offset)) return notOurs();
  names.back() = '\0';
  for (const auto& section : sections) {
    if (section.sh_name >= names.size() ||
        std::strcmp(names.c_str() + section.sh_name, RIZEVEV_BUILD_MARK_SECTION) != 0)
      continue;
    if (section.sh_size == 0 || section.sh_size > kMaxMark) return notOurs();
    std::string mark(section.sh_size, '\0');
    if (!readAt(fd, mark.data(), mark.size(), section.sh_offset)) return notOurs();
    mark.resize(std::strlen(mark.c_str()));
    return mark;
  }
  return notOurs();
}

void RunProgram(const std::string& path, const std::string& build,
                const std::vector<std::string>& args) {
  // The file checked is the file run: it is opened once and run through its descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse("Cannot run " + path + ": " + util::errnoText(errno));
  auto mark = buildMarkOf(fd);
  if (!mark) refuse("Cannot run " + path + ": " + mark.error().message);
  if (*mark != build)
    refuse("Cannot run " + path + ": it belongs to rizevev " + *mark + ", this is rizevev " +
           build + "; reinstall rizevev");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  fexecve(fd, argv.data(), environ);
  refuse("Cannot run " + path + ": " + util::errnoText(errno));
}

}  // namespace cmd
