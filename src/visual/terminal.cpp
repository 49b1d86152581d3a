#include "visual/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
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
  return Terminal{.in = std::cin,
                  .out = std::cout,
                  .err = std::cerr,
                  .inIsTerminal = isatty(STDIN_FILENO) == 1,
                  .outIsTerminal = outIsTerminal,
                  .inIsDevice = isCharacterDevice(STDIN_FILENO),
                  .errIsDevice = isCharacterDevice(STDERR_FILENO),
                  .color = detectColorProfile(outIsTerminal, settings),
                  .outFile = stdout};
}

std::optional<std::string> outputError(const Terminal& term) {
  term.out.flush();
  if (term.outFile == nullptr) {
    if (term.out) return std::nullopt;
    return "write error";
  }
  errno = 0;
  // A failed write leaves its data in the buffer, so flushing again tells the cause.
  const bool failed = std::fflush(term.outFile) != 0 || std::ferror(term.outFile) != 0;
  if (!failed) return std::nullopt;
  const int cause = errno != 0 ? errno : EIO;
  if (cause == EPIPE) return std::nullopt;
  return util::errnoText(cause);
}

}  // namespace visual
