// Colours and named styles. Escape sequences are emitted only under a colour
// profile that enables them (terminal.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace visual {

struct ColorProfile;

// A colour for light and for dark backgrounds: "#rrggbb" or an ANSI 256 index.
struct AdaptiveColor {
  std::string light;
  std::string dark;
};

enum class Align { Left, Center, Right };

struct Style {
  std::optional<AdaptiveColor> foreground{};
  bool bold = false;
  int paddingLeft = 0;
  int paddingRight = 0;
  int marginRight = 0;
  Align align = Align::Left;

  // The text styled. With `width` > 0 each line is aligned within `width` display
  // columns, padding included (margins come on top); wider text is never cut.
  // Colour and bold cover the text only, never the padding.
  std::string Render(const ColorProfile& profile, std::string_view text, int width = 0) const;
  // The same, appended to `out`.
  void RenderTo(std::string& out, const ColorProfile& profile, std::string_view text,
                int width = 0) const;
};

// The SGR sequence selecting `color` ("#rrggbb" or an ANSI index) as foreground.
std::string foregroundSequence(std::string_view color, bool trueColor);

extern const AdaptiveColor Purple, LightBlue, Green, Yellow, Red, LightGray;

extern const Style TableHeaderStyle, TableCellStyle, TableRowStyle, TableActiveMarkerStyle,
    EnumeratorStyle, ItemStyle, InfoStyle, SuccessStyle, WarningStyle, ErrorStyle;

}  // namespace visual
