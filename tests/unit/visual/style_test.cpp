/*
 * These tests check the style layer directly. They cover how a colour profile follows from whether
 * stdout is a terminal and from environment values, how colour strings become ANSI foreground
 * sequences, how styles pad and colour text by display column, and which descriptors count as
 * character devices. Each profile case builds its own util::Settings from a map through a lookup
 * function, so the test process's real environment never enters.
 */
#include "visual/style.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/scratch.h"
#include "visual/terminal.h"

namespace visual {
namespace {

struct ProfileCase {
  const char* name;
  bool stdoutIsTerminal;
  std::map<std::string, std::string> env;
  bool enabled, dark, trueColor;
};

// Colour is enabled only when stdout is a terminal, TERM is set and not dumb, and NO_COLOR is
// absent; even an empty NO_COLOR disables it. True colour needs COLORTERM set to truecolor or
// 24bit. The last COLORFGBG field picks the background: 7 or 15 is light, 0 or 8 is dark, and
// unreadable text stays dark.
TEST(ColorProfile, FollowsTerminalAndEnvironment) {
  const ProfileCase cases[] = {
      {"terminal", true, {{"TERM", "xterm-256color"}}, true, true, false},
      {"not a terminal", false, {{"TERM", "xterm-256color"}}, false, true, false},
      {"NO_COLOR empty", true, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, false, true, false},
      {"dumb", true, {{"TERM", "dumb"}}, false, true, false},
      {"no TERM", true, {}, false, true, false},
      {"truecolor", true, {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}}, true, true, true},
      {"24bit", true, {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, true, true, true},
      {"other COLORTERM", true, {{"TERM", "xterm"}, {"COLORTERM", "yes"}}, true, true, false},
      {"light 15", true, {{"TERM", "xterm"}, {"COLORFGBG", "0;15"}}, true, false, false},
      {"light 7", true, {{"TERM", "xterm"}, {"COLORFGBG", "0;default;7"}}, true, false, false},
      {"dark 0", true, {{"TERM", "xterm"}, {"COLORFGBG", "15;0"}}, true, true, false},
      {"dark 8", true, {{"TERM", "xterm"}, {"COLORFGBG", "15;8"}}, true, true, false},
      {"unreadable", true, {{"TERM", "xterm"}, {"COLORFGBG", "light"}}, true, true, false},
  };
  for (const auto& c : cases) {
    const util::Settings settings =
        util::buildSettings("0.0.0-test", [&](const char* name) -> const char* {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        });
    ColorProfile p = detectColorProfile(c.stdoutIsTerminal, settings);
    EXPECT_EQ(p.enabled, c.enabled) << c.name;
    EXPECT_EQ(p.darkBackground, c.dark) << c.name;
    EXPECT_EQ(p.trueColor, c.trueColor) << c.name;
  }
}

// With trueColor, "#rrggbb" becomes 38;2 followed by its decimal parts, so #4ade80 gives
// 74;222;128; otherwise it maps to a palette index, here 78. A bare number up to 255 is used as an
// index either way. A five-digit hex string or 256 gives an empty string.
TEST(ColorProfile, ForegroundSequences) {
  const struct {
    const char* color;
    bool trueColor;
    std::string expected;
  } cases[] = {
      {"#4ade80", true, "\x1b[38;2;74;222;128m"},
      {"#4ade80", false, "\x1b[38;5;78m"},
      {"#808080", false, "\x1b[38;5;244m"},  // nearer the grey ramp than the cube
      {"#ffffff", false, "\x1b[38;5;231m"},
      {"#000000", false, "\x1b[38;5;16m"},
      {"160", true, "\x1b[38;5;160m"},
      {"15", false, "\x1b[38;5;15m"},
      {"#12345", false, ""},
      {"256", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foregroundSequence(c.color, c.trueColor), c.expected) << c.color;
  }
}

// Header text is centred, with the odd column on the right: "ab" at width 7 gets 2 spaces left and
// 3 right. Row text gets one space before it and the rest after. Width counts display columns, so
// "名前" takes 4. A short or zero width keeps the margins and never cuts text, and each line is
// padded on its own.
TEST(StyleRender, PadsAndAlignsByDisplayColumns) {
  const ColorProfile plain;
  const struct {
    const Style& style;
    std::string text;
    int width;
    std::string expected;
  } cases[] = {
      {TableHeaderStyle, "ab", 7, "  ab   "},  // the odd column goes to the right
      {TableHeaderStyle, "ab", 0, "ab"},
      {TableRowStyle, "ab", 6, " ab   "},
      {TableRowStyle, "ab", 0, " ab "},
      {TableRowStyle, "● ready", 10, " ● ready  "},
      {TableRowStyle, "名前", 6, " 名前 "},
      {TableRowStyle, "abcdef", 3, " abcdef "},  // never cut
      {TableHeaderStyle, "a\nbcd", 5, "  a  \n bcd "},
      {EnumeratorStyle, "•", 0, "• "},
      {ItemStyle, "name", 0, "name "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.Render(plain, c.text, c.width), c.expected) << c.text;
  }
}

// Escapes wrap only the text; the padding spaces stay outside them, and header text gets bold
// before its colour.
TEST(StyleRender, ColoursTheTextButNotThePadding) {
  ColorProfile dark{.enabled = true, .darkBackground = true, .trueColor = true};
  EXPECT_EQ(TableRowStyle.Render(dark, "ab", 6), " \x1b[38;5;15mab\x1b[0m   ");
  EXPECT_EQ(TableHeaderStyle.Render(dark, "ab", 4), " \x1b[1m\x1b[38;2;181;136;251mab\x1b[0m ");
  ColorProfile light = dark;
  light.darkBackground = false;
  EXPECT_EQ(SuccessStyle.Render(light, "ok", 0), "\x1b[38;2;22;163;74mok\x1b[0m");
  // Each line is coloured on its own, so a line break never carries colour along.
  EXPECT_EQ(ErrorStyle.Render(dark, "a\nb", 0), "\x1b[38;5;160ma\x1b[0m\n\x1b[38;5;160mb\x1b[0m");
}

// /dev/null counts as a character device. A regular file, a pipe end and -1 do not.
TEST(Terminal, DevicesAreCharacterDevicesOnly) {
  testing_store::ScratchDir dir;
  int devNull = open("/dev/null", O_WRONLY);
  int file = open((dir / "f").c_str(), O_WRONLY | O_CREAT, 0600);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(isCharacterDevice(devNull));
  EXPECT_FALSE(isCharacterDevice(file));
  EXPECT_FALSE(isCharacterDevice(fds[1]));
  EXPECT_FALSE(isCharacterDevice(-1));
  for (int fd : {devNull, file, fds[0], fds[1]}) close(fd);
}

}  // namespace
}  // namespace visual
