/*
 * Turns a Style and a colour profile into text with SGR escapes. RenderTo builds the opening
 * sequence (bold, then the foreground chosen for the background), works out one block width for
 * all lines, and appendLine pads each line and wraps it in that sequence. "#rrggbb" colours become
 * 24-bit sequences or, without true colour, the nearest xterm palette index; decimal strings are
 * used as the index.
 */
#include "visual/style.h"

#include <algorithm>
#include <charconv>

#include "util/text.h"
#include "visual/terminal.h"

namespace visual {

const AdaptiveColor Purple{"#6700FF", "#b588fb"};
const AdaptiveColor LightBlue{"#0ea5e9", "#7dd3fc"};
const AdaptiveColor Green{"#16a34a", "#4ade80"};
const AdaptiveColor Yellow{"#ca8a04", "#facc15"};
const AdaptiveColor Red{"160", "160"};
const AdaptiveColor LightGray{"15", "15"};

const Style TableHeaderStyle{.foreground = Purple, .bold = true, .align = Align::Center};
const Style TableCellStyle{.paddingLeft = 1, .paddingRight = 1};
const Style TableRowStyle{.foreground = LightGray, .paddingLeft = 1, .paddingRight = 1};
const Style TableActiveMarkerStyle{
    .foreground = Purple, .bold = true, .paddingLeft = 1, .paddingRight = 1};
const Style EnumeratorStyle{.foreground = Purple, .marginRight = 1};
const Style ItemStyle{.foreground = LightGray, .marginRight = 1};
const Style InfoStyle{.foreground = LightBlue};
const Style SuccessStyle{.foreground = Green};
const Style WarningStyle{.foreground = Yellow};
const Style ErrorStyle{.foreground = Red};

namespace {

// Needs '#' plus six characters; each pair is read in base 16, and a pair whose second character
// is not consumed (such as "6g") fails.
bool parseHex(std::string_view color, int rgb[3]) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (int i = 0; i < 3; ++i) {
    const char* begin = color.data() + 1 + 2 * i;
    auto [ptr, ec] = std::from_chars(begin, begin + 2, rgb[i], 16);
    if (ec != std::errc() || ptr != begin + 2) return false;
  }
  return true;
}

// Nearest entry of the xterm palette: the 6x6x6 cube (16-231) or the grey ramp (232-255).
int nearest256(const int rgb[3]) {
  static constexpr int kLevels[6] = {0, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  // Nearest cube level for one channel: below 48 is level 0, below 115 level 1, else (v - 35) /
  // 40; e.g. 181 gives 146 / 40 = 3, level 0xaf.
  auto cubeIndex = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int cube[3];
  for (int i = 0; i < 3; ++i) cube[i] = cubeIndex(rgb[i]);
  int average = (rgb[0] + rgb[1] + rgb[2]) / 3;
  int grey = average > 238 ? 23 : std::max(0, (average - 3) / 10);
  int greyValue = 8 + 10 * grey;
  int cubeDistance = 0, greyDistance = 0;
  for (int i = 0; i < 3; ++i) {
    int dc = rgb[i] - kLevels[cube[i]];
    int dg = rgb[i] - greyValue;
    cubeDistance += dc * dc;
    greyDistance += dg * dg;
  }
  // Grey wins only when strictly closer: (128,128,128) is 147 from cube level 0x87 on each channel
  // but 0 from grey step 12, giving 244.
  if (greyDistance < cubeDistance) return 232 + grey;
  return 16 + 36 * cube[0] + 6 * cube[1] + cube[2];
}

void appendLine(std::string& out, const Style& style, std::string_view line, int blockWidth,
                const std::string& open) {
  // Centring puts the odd column on the right: a gap of 5 gives 2 spaces before and 3 after. A
  // block width of 0 gives no gap, only padding and margin.
  int gap = std::max(0, blockWidth - util::displayWidth(line));
  int left = style.align == Align::Right ? gap : style.align == Align::Center ? gap / 2 : 0;
  int right = gap - left;
  out.append(static_cast<size_t>(style.paddingLeft + left), ' ');
  // Empty lines and an empty opening get no escapes, and the reset comes straight after the text,
  // so padding is never coloured.
  if (!open.empty() && !line.empty()) {
    out += open;
    out += line;
    out += "\x1b[0m";
  } else {
    out += line;
  }
  out.append(static_cast<size_t>(right + style.paddingRight + style.marginRight), ' ');
}

}  // namespace

std::string foregroundSequence(std::string_view color, bool trueColor) {
  int rgb[3];
  if (parseHex(color, rgb)) {
    if (trueColor) {
      return "\x1b[38;2;" + std::to_string(rgb[0]) + ";" + std::to_string(rgb[1]) + ";" +
             std::to_string(rgb[2]) + "m";
    }
    return "\x1b[38;5;" + std::to_string(nearest256(rgb)) + "m";
  }
  // Anything other than a hex colour must be a whole decimal from 0 to 255; otherwise no sequence
  // is returned and the text stays plain.
  int index = -1;
  auto [ptr, ec] = std::from_chars(color.data(), color.data() + color.size(), index);
  if (ec != std::errc() || ptr != color.data() + color.size() || index < 0 || index > 255)
    return "";
  return "\x1b[38;5;" + std::to_string(index) + "m";
}

std::string Style::Render(const ColorProfile& profile, std::string_view text, int width) const {
  std::string out;
  RenderTo(out, profile, text, width);
  return out;
}

void Style::RenderTo(std::string& out, const ColorProfile& profile, std::string_view text,
                     int width) const {
  const Style& style = *this;
  std::string open;
  if (profile.enabled) {
    if (style.bold) open += "\x1b[1m";
    if (style.foreground) {
      const AdaptiveColor& color = *style.foreground;
      open +=
          foregroundSequence(profile.darkBackground ? color.dark : color.light, profile.trueColor);
    }
  }
  // Lines are aligned as one block, as wide as the widest line or the requested width.
  int blockWidth = 0;
  if (width > 0) {
    blockWidth = width - style.paddingLeft - style.paddingRight;
    for (size_t start = 0; start <= text.size();) {
      size_t end = std::min(text.find('\n', start), text.size());
      blockWidth = std::max(blockWidth, util::displayWidth(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  // Looping while start <= size gives one line for empty text and an empty last line after a
  // trailing newline, so every line break is kept.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    if (start > 0) out += '\n';
    appendLine(out, style, text.substr(start, end - start), blockWidth, open);
    start = end + 1;
  }
}

}  // namespace visual
