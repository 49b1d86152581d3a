// The terminal of one run, as gh's IOStreams: the three streams, whether each
// is a terminal, and how colour shows. Built once when a program starts (the
// one place where descriptors are tested) and handed down, so that prompts,
// the select list and styles never look at the process themselves.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>

#include "util/settings.h"

namespace visual {

struct ColorProfile {
  bool enabled = false;        // escapes at all
  bool darkBackground = true;  // which member of an AdaptiveColor applies
  bool trueColor = false;      // 24-bit escapes instead of the nearest 256-colour index
};

struct Terminal {
  std::istream& in;
  std::ostream& out;  // data: tables, detail lists, tokens, exported zones
  std::ostream& err;  // status messages and prompts
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  // Character devices (a terminal, /dev/null): standard input that holds no
  // data worth reading, standard error that a person may be watching.
  bool inIsDevice = false;
  bool errIsDevice = false;
  // No one answers (--no-input, RIZEVEV_NO_INPUT): no prompt, select list or
  // browser; what would ask fails instead.
  bool noInput = false;
  ColorProfile color{};
  // Standard output holds one JSON document, and nothing else goes there.
  bool outHoldsDocument = false;
  // The stdio stream beneath `out`, where its write errors are recorded; none
  // for a string stream.
  std::FILE* outFile = nullptr;
};

// Flushes the output and tells why writing it failed ("no space left on
// device"), if it did. A reader that went away early is no failure.
std::optional<std::string> outputError(const Terminal& term);

// Whether `fd` is open on a character device (a terminal, /dev/null).
bool isCharacterDevice(int fd);

// The standard streams of this process, their descriptors tested once.
Terminal processTerminal(const util::Settings& settings);

// The profile for output that is (or is not) a terminal, under the settings'
// NO_COLOR, TERM, COLORFGBG and COLORTERM.
ColorProfile detectColorProfile(bool outIsTerminal, const util::Settings& settings);

}  // namespace visual
