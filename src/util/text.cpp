/*
 * Text helpers for showing and encoding strings: quoting in Go's and JSON's styles, quoting for
 * the shell, escaping what would act on a terminal, measuring display width, and formatting and
 * parsing RFC 3339 times. Most of the byte-level work goes through decodeRune, which walks UTF-8
 * one sequence at a time and consumes a bad byte alone. Every loop therefore advances by at least
 * one byte, and each escaper sees invalid input byte by byte. Character classes come from sorted
 * range tables searched by inRanges; a static_assert checks at compile time that each table is
 * sorted and its ranges do not overlap, which the binary search requires.
 */
#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <optional>

namespace util {

namespace {

// One decoded sequence. size is how many bytes it took, 1 for an invalid byte, and callers add it
// to their index.
struct Rune {
  char32_t value;  // meaningful only when valid
  size_t size;
  bool valid;
};

// Decodes one UTF-8 sequence with Go's rules: no overlong forms, no
// surrogates, nothing above U+10FFFF; an invalid byte is consumed alone.
Rune decodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  size_t size;
  char32_t value;
  // lo and hi bound only the second byte. The lead bytes E0, ED, F0 and F4 narrow them to refuse
  // overlong forms, surrogates and values above U+10FFFF: E0 80 80 fails because 0x80 lies below
  // lo = 0xA0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  // A sequence cut short by the end of the string is invalid, and only its lead byte is consumed.
  if (i + size > s.size()) return {0, 1, false};
  for (size_t k = 1; k < size; ++k) {
    unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, 1, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size, true};
}

struct Range {
  char32_t first, last;
};

// Used only at compile time: each range must be non-empty and must start after the previous one
// ends, which inRanges depends on.
template <size_t N>
constexpr bool sortedApart(const Range (&ranges)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first))
      return false;
  return true;
}

// A binary search: the tables are sorted and their ranges apart.
template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t r) {
  // upper_bound finds the first range starting after r, so only the range just before it can hold
  // r. For r = 0x2005 in kNonPrintable, that range is {0x2000, 0x200F}, which contains it.
  const Range* after =
      std::upper_bound(std::begin(ranges), std::end(ranges), r,
                       [](char32_t v, const Range& range) { return v < range.first; });
  return after != std::begin(ranges) && r <= (after - 1)->last;
}

// Non-ASCII code points Go's %q escapes: separators, format characters,
// private use and noncharacters.
constexpr Range kNonPrintable[] = {{0x80, 0xA0},       {0xAD, 0xAD},       {0x061C, 0x061C},
                                   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
                                   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
                                   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
                                   {0xFFF0, 0xFFFB},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
                                   {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF}};

// Code points that displayWidth counts as taking no column.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},  {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},  {0x061C, 0x061C}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},  {0x06E7, 0x06E8}, {0x06EA, 0x06ED},
    {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},  {0x0941, 0x0948}, {0x094D, 0x094D},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0E31, 0x0E31},  {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},  {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},  {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE01EF}};

// Characters that reorder or hide what follows them: the bidirectional controls
// and the zero-width ones. safeText shows them by their code point.
constexpr Range kInvisibleControls[] = {{0x061C, 0x061C}, {0x200B, 0x200F}, {0x202A, 0x202E},
                                        {0x2060, 0x2060}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}};

// Code points that displayWidth counts as two columns.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x3029},
    {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

static_assert(sortedApart(kNonPrintable) && sortedApart(kZeroWidth) &&
              sortedApart(kInvisibleControls) && sortedApart(kWide));

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Masking the low bit matches the last two code points of every plane, U+FFFE and U+FFFF,
  // U+1FFFE and so on, and none of them print.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return !inRanges(kNonPrintable, r);
}

void appendHex(std::string& out, const char* format, unsigned value) {
  // Sixteen bytes hold the longest form used, \U with eight hex digits plus the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

std::tm localTime(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r is the reentrant form, so calls from several threads do not share one static
  // buffer.
  localtime_r(&seconds, &tm);
  return tm;
}

// The short escape of a control character that Go's and JSON's quoting share.
const char* shortEscape(char32_t c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  // A string made only of spaces gives an empty view instead of an out-of-range substr.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!r.valid) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (isPrint(r.value)) {
      out.append(s, i, r.size);
    } else if (const char* escape = shortEscape(r.value)) {
      out += escape;
    } else if (r.value == '\a') {
      out += "\\a";
    } else if (r.value == '\v') {
      out += "\\v";
    } else if (r.value < 0x20 || r.value == 0x7F) {
      appendHex(out, "\\x%02x", r.value);
    } else if (r.value < 0x10000) {
      appendHex(out, "\\u%04x", r.value);
    } else {
      appendHex(out, "\\U%08x", r.value);
    }
    i += r.size;
  }
  return out + "\"";
}

std::string jsonQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // A byte that is not UTF-8 becomes the replacement character U+FFFD instead of being copied.
    if (!r.valid) {
      out += "\\ufffd";
    } else if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += static_cast<char>(r.value);
    } else if (const char* escape = shortEscape(r.value)) {
      out += escape;
    } else if (r.value < 0x20 || r.value == '<' || r.value == '>' || r.value == '&' ||
               r.value == 0x2028 || r.value == 0x2029) {
      appendHex(out, "\\u%04x", r.value);
    } else {
      out.append(s, i, r.size);
    }
    i += r.size;
  }
  return out + "\"";
}

std::string shellWord(std::string_view word) {
  // A non-empty word made only of letters, digits and the listed punctuation needs no quotes.
  // Anything else, including the empty word, which becomes '', is put in single quotes.
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (bare) return std::string(word);
  std::string quoted = "'";
  // A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote
  // and reopens them: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string jsonErrorText(std::string_view what) {
  // Drops the bracketed id up to the first "] ", so "[json.exception.parse_error.101] parse error
  // ..." becomes "parse error ...". Text without that prefix is returned as it is.
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

std::string formatRFC3339Local(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // tm_gmtoff is the local offset in seconds east of UTC. -18000 gives -300 minutes and the suffix
  // -05:00, while zero gives Z.
  long minutes = tm.tm_gmtoff / 60;
  if (minutes == 0) return std::string(buf) + "Z";
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                std::labs(minutes) / 60, std::labs(minutes) % 60);
  return std::string(buf) + zone;
}

std::optional<std::chrono::sys_seconds> parseRFC3339(std::string_view s) {
  // Accepts only the fixed layout YYYY-MM-DDTHH:MM:SS with an optional fraction and a Z or ±HH:MM
  // suffix. A lowercase t or z, a missing field or trailing text gives nullopt. at is the read
  // position shared by both lambdas.
  size_t at = 0;
  // The number of `width` digits at `at`, when it lies within [low, high].
  auto number = [&](size_t width, int low, int high) -> std::optional<int> {
    // at never passes s.size(), since literal advances only within the string, so this subtraction
    // cannot wrap.
    if (s.size() - at < width) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < width; ++i, ++at) {
      if (s[at] < '0' || s[at] > '9') return std::nullopt;
      value = value * 10 + (s[at] - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
  };
  auto literal = [&](char c) { return at < s.size() && s[at++] == c; };

  auto year = number(4, 0, 9999);
  if (!year || !literal('-')) return std::nullopt;
  auto month = number(2, 1, 12);
  if (!month || !literal('-')) return std::nullopt;
  // The day's upper bound depends on the month and the Gregorian leap rule, so February 29 passes
  // only in a leap year.
  const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  const auto day = number(2, 1, days);
  if (!day || !literal('T')) return std::nullopt;
  const auto hour = number(2, 0, 23);
  if (!hour || !literal(':')) return std::nullopt;
  const auto minute = number(2, 0, 59);
  if (!minute || !literal(':')) return std::nullopt;
  // Second 60 is refused, so a leap second does not parse.
  const auto second = number(2, 0, 59);
  if (!second) return std::nullopt;
  // The fraction needs at least one digit and is then skipped, so the result holds whole seconds.
  if (at < s.size() && s[at] == '.') {
    const size_t digits = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  using namespace std::chrono;
  const sys_days date =
      year_month_day(std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                     std::chrono::day(static_cast<unsigned>(*day)));
  auto local = date + hours(*hour) + minutes(*minute) + seconds(*second);
  if (at < s.size() && s[at] == 'Z') {
    if (at + 1 != s.size()) return std::nullopt;
    return local;
  }
  if (at == s.size() || (s[at] != '+' && s[at] != '-')) return std::nullopt;
  const bool east = s[at++] == '+';
  const auto offsetHours = number(2, 0, 23);
  if (!offsetHours || !literal(':')) return std::nullopt;
  const auto offsetMinutes = number(2, 0, 59);
  if (!offsetMinutes || at != s.size()) return std::nullopt;
  // 14:05+02:00 is 12:05 UTC.
  const auto offset = hours(*offsetHours) + minutes(*offsetMinutes);
  return east ? local - offset : local + offset;
}

std::string localDateTime(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Whether a character would act on a terminal rather than show: a C0 or C1 control,
// DEL, a byte that is not UTF-8, or a bidirectional or zero-width control.
bool actsOnTerminal(const Rune& r) {
  return !r.valid || r.value < 0x20 || (r.value >= 0x7F && r.value < 0xA0) ||
         inRanges(kInvisibleControls, r.value);
}

}  // namespace

std::string safeText(std::string_view s, bool keepNewlines) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!actsOnTerminal(r) || (keepNewlines && r.value == '\n')) {
      out.append(s.substr(i, r.size));
    } else if (!r.valid || (r.value >= 0x80 && r.value < 0xA0)) {
      // A C1 control by its code point, a byte that is not UTF-8 by its value.
      auto v = r.valid ? static_cast<unsigned>(r.value) : static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[v >> 4];
      out += kHex[v & 0xF];
    } else if (r.value < 0x20) {
      out += '^';
      out += static_cast<char>(r.value + 0x40);
    } else if (r.value == 0x7F) {
      out += "^?";
    } else {
      out += "\\u";
      // Four hex digits are enough, since every code point in kInvisibleControls lies below
      // U+10000.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r.value >> shift) & 0xF];
    }
    i += r.size;
  }
  return out;
}

std::string safeZoneText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // Newline and tab are kept here, although safeText would escape them.
    if (!actsOnTerminal(r) || (r.valid && (r.value == '\n' || r.value == '\t'))) {
      out.append(s.substr(i, r.size));
    } else {
      // Every byte of anything else that acts on a terminal is written as a backslash and three
      // decimal digits: ESC (27) becomes \027, and U+200B, three bytes, becomes \226\128\139.
      for (size_t k = 0; k < r.size; ++k) {
        const auto byte = static_cast<unsigned char>(s[i + k]);
        out += '\\';
        out += static_cast<char>('0' + byte / 100);
        out += static_cast<char>('0' + byte / 10 % 10);
        out += static_cast<char>('0' + byte % 10);
      }
    }
    i += r.size;
  }
  return out;
}

bool validUTF8(std::string_view s) { return invalidUTF8At(s) == std::string_view::npos; }

// Returns the offset of the first byte that does not start a valid sequence: "a\xC3" gives 1,
// because the two-byte lead has no continuation byte.
size_t invalidUTF8At(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!r.valid) return i;
    i += r.size;
  }
  return std::string_view::npos;
}

int displayWidth(std::string_view utf8) {
  int width = 0;
  for (size_t i = 0; i < utf8.size();) {
    // ASCII skips decoding: printable characters count one column, and controls and DEL count
    // none.
    if (const auto b = static_cast<unsigned char>(utf8[i]); b < 0x80) {
      width += b >= 0x20 && b < 0x7F;
      ++i;
      continue;
    }
    Rune r = decodeRune(utf8, i);
    i += r.size;
    // A byte that is not UTF-8 counts as one column.
    if (!r.valid) {
      ++width;
    } else if (r.value < 0x20 || (r.value >= 0x7F && r.value < 0xA0) ||
               inRanges(kZeroWidth, r.value)) {
      continue;
    } else {
      // Any other code point takes two columns when it is in kWide and one otherwise, so "a"
      // followed by an ideograph from U+4E00..U+9FFF measures 3.
      width += inRanges(kWide, r.value) ? 2 : 1;
    }
  }
  return width;
}

// Accepts only printable ASCII, so tab, CR, LF and any non-ASCII byte are refused; an empty string
// passes.
bool headerValue(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace util
