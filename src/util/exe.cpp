/*
 * Finds this program's directory and opens a sibling program only if it carries the same build
 * mark. openSameBuild opens the file and checks that it is regular, and buildMarkOf reads the ELF
 * section headers to find the mark section. The descriptor that passed the check is returned open,
 * so the file checked is the file the caller then runs with fexecve.
 */
#include "util/exe.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "util/fs.h"

namespace util {

namespace {

// Reads exactly `size` bytes at `offset`; a short file is an error like any other.
bool readAt(int fd, void* into, size_t size, uint64_t offset) {
  // pread cannot take offsets beyond the range of off_t.
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return false;
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero read is end of file.
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

Result<std::string> ownDirectory() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return fail("readlink /proc/self/exe: " + errnoText(errno), errno);
  std::string path(self, static_cast<size_t>(n));
  // /proc/self/exe gives an absolute path, so a slash is found; the directory is everything before
  // the last one.
  return path.substr(0, path.rfind('/'));
}

util::Result<std::string> buildMarkOf(int fd) {
  const auto notOurs = [] { return fail("not a rizevev program"); };
  ElfW(Ehdr) header;
  // A section header size unlike this build's rules out the other ELF class, and the index test
  // also rejects a file with no sections.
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
  // The forced terminator keeps strcmp on any name inside the table.
  names.back() = '\0';
  for (const auto& section : sections) {
    if (section.sh_name >= names.size() ||
        std::strcmp(names.c_str() + section.sh_name, RIZEVEV_BUILD_MARK_SECTION) != 0)
      continue;
    // The first section with the mark's name decides, and its mark is cut at its first NUL byte.
    if (section.sh_size == 0 || section.sh_size > kMaxMark) return notOurs();
    std::string mark(section.sh_size, '\0');
    if (!readAt(fd, mark.data(), mark.size(), section.sh_offset)) return notOurs();
    mark.resize(std::strlen(mark.c_str()));
    return mark;
  }
  return notOurs();
}

Result<int> openSameBuild(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which is rejected below as not regular;
  // O_CLOEXEC keeps the descriptor out of the program that replaces this one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errnoText(errno));
  const auto refuse = [fd](const std::string& reason) {
    close(fd);
    return fail(reason);
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return refuse(errnoText(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  auto mark = buildMarkOf(fd);
  // Every failure closes the descriptor; on success the caller owns it.
  if (!mark) return refuse(mark.error().message);
  if (*mark != rizevevBuildMark) {
    return refuse("it belongs to rizevev " + *mark + ", this is rizevev " + rizevevBuildMark +
                  "; reinstall rizevev");
  }
  return fd;
}

}  // namespace util
