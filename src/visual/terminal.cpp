#include "visual/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <iostream>

#include "util/fs.h"

namespace visual {

namespace {

int backgroundCode(const char* colorfgbg) {
  // "fg;bg" or "fg;default;bg": the background is the last field.
  const char* last = std::strrchr(colorfgbg, ';');
  if (last == nullptr) return -1;
  int bg = -1;
  const char* end = colorfgbg + std::strlen(colorfgbg);
  auto [ptr, ec] = std::from_chars(last + 1, end, bg);
  if (ec != std::errc() || ptr != end) return -1;
  return bg;
}

// The first error that writing standard output met, as errno numbers it: stdio
// keeps only that there was one.
int gOutputError = 0;

// Returns how much was written, never -1: stdio takes a short count as the error,
// and a negative one would make it copy past its buffer.
ssize_t writeStandardOutput(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (gOutputError == 0) gOutputError = errno;
      return static_cast<ssize_t>(done);
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// Standard output as a stdio stream that records why a write failed; std::cout
// and stdout both write through it, so their order is kept.
std::FILE* recordingStandardOutput(bool lineBuffered) {
  static std::FILE* const out = [] {
    cookie_io_functions_t io{};
    io.write = writeStandardOutput;
    return fopencookie(nullptr, "w", io);
  }();
  if (out == nullptr) return stdout;
  // Never destroyed: std::cout is flushed through it after every static object is gone.
  static auto* const buffer = new __gnu_cxx::stdio_sync_filebuf<char>(out);
  if (lineBuffered) std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
  stdout = out;
  std::cout.rdbuf(buffer);
  return out;
}

}  // namespace

bool isCharacterDevice(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

ColorProfile detectColorProfile(bool outIsTerminal, const util::Settings& settings) {
  ColorProfile profile;
  profile.enabled =
      outIsTerminal && !settings.noColor && !settings.term.empty() && settings.term != "dumb";
  if (!settings.colorFGBG.empty()) {
    int bg = backgroundCode(settings.colorFGBG.c_str());
    if (bg == 7 || (bg >= 9 && bg <= 15)) profile.darkBackground = false;
  }
  profile.trueColor = settings.colorTerm == "truecolor" || settings.colorTerm == "24bit";
  return profile;
}

Terminal processTerminal(const util::Settings& settings) {
  const bool outIsTerminal = isatty(STDOUT_FILENO) == 1;
  std::FILE* const outFile = recordingStandardOutput(outIsTerminal);
  return Terminal{.in = std::cin,
                  .out = std::cout,
                  .err = std::cerr,
                  .inIsTerminal = isatty(STDIN_FILENO) == 1,
                  .outIsTerminal = outIsTerminal,
                  .inIsDevice = isCharacterDevice(STDIN_FILENO),
                  .errIsDevice = isCharacterDevice(STDERR_FILENO),
                  .color = detectColorProfile(outIsTerminal, settings),
                  .outFile = outFile};
}

std::optional<std::string> outputError(const Terminal& term) {
  term.out.flush();
  if (term.outFile == nullptr) {
    if (term.out) return std::nullopt;
    return "write error";
  }
  if (std::fflush(term.outFile) == 0 && std::ferror(term.outFile) == 0) return std::nullopt;
  const int cause = gOutputError != 0 ? gOutputError : EIO;
  if (cause == EPIPE) return std::nullopt;
  return util::errnoText(cause);
}

}  // namespace visual
