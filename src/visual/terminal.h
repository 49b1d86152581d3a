// How this process's terminal shows colour, and the escape sequences that
// follow from it. Internal to the visual library (and its tests).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "visual/style.h"
#include "visual/table.h"

namespace visual {

struct ColorProfile {
  bool enabled = false;        // escapes at all
  bool darkBackground = true;  // which member of an AdaptiveColor applies
  bool trueColor = false;      // 24-bit escapes instead of the nearest 256-colour index
};

using EnvLookup = std::function<const char*(const char*)>;

// The profile for a process whose standard output is (or is not) a terminal.
ColorProfile detectColorProfile(bool stdoutIsTerminal, const EnvLookup& getenv);

// The profile of this process, decided on first use.
const ColorProfile& processColorProfile();

// The SGR sequence selecting `color` ("#rrggbb" or an ANSI index) as foreground.
std::string foregroundSequence(std::string_view color, bool trueColor);

// Style::Render under an explicit profile.
std::string renderStyled(const Style& style, const ColorProfile& profile, std::string_view text,
                         int width);

// renderTable and renderDetails under an explicit profile: the text they print.
std::string tableText(const ColorProfile& profile, const Row& headers, const std::vector<Row>& rows,
                      const CellStyle& cellStyle);
std::string detailsText(const ColorProfile& profile, const std::vector<Field>& fields);

}  // namespace visual
