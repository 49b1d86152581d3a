/*
 * Splits zone-file text into entries and fields, and converts strings, domain names and numbers
 * between their written and stored forms. tokenize produces views that keep backslash escapes.
 * unescape and parseName resolve those escapes through takeEscape once a field's meaning is known.
 * quoteString and nameText go the other way, writing unprintable bytes as the three-digit escapes
 * that takeEscape reads. Names travel as Labels, lower-cased and ordered from the leftmost label
 * toward the root, and checkName holds them to the wire's 63- and 255-octet limits.
 */
#include "presentation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "util/text.h"

namespace emulator::presentation {

namespace {

// Takes the escape at raw[i] ("\X" or "\DDD") onto out and moves past it.
util::Result<void> takeEscape(std::string_view raw, size_t& i, std::string& out) {
  auto digit = [&](size_t k) {
    return k < raw.size() && std::isdigit(static_cast<unsigned char>(raw[k])) != 0;
  };
  // Three digits make a decimal byte: "\065" appends 'A' and moves i by 4, while "\256" fails
  // because a byte ends at 255.
  if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
    int v = (raw[i + 1] - '0') * 100 + (raw[i + 2] - '0') * 10 + (raw[i + 3] - '0');
    if (v > 255) return util::fail("bad escape \"" + std::string(raw.substr(i, 4)) + "\"");
    out += static_cast<char>(v);
    i += 4;
    return {};
  }
  // Any other single character is taken literally, so "\." appends '.'. A trailing backslash, or
  // one followed by only one or two digits, fails.
  if (i + 1 >= raw.size() || digit(i + 1))
    return util::fail("bad escape in \"" + std::string(raw) + "\"");
  out += raw[i + 1];
  i += 2;
  return {};
}

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the expected length. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF can never start a
  // sequence.
  size_t n = c < 0x80                 ? 1
             : c >= 0xC2 && c <= 0xDF ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  // A sequence cut off by the end of s yields 0, and the full candidate must also pass
  // util::validUTF8.
  if (n == 0 || i + n > s.size() || !util::validUTF8(s.substr(i, n))) return 0;
  return n;
}

// Writes a byte as a backslash and exactly three decimal digits, so 7 becomes "\007", the form
// takeEscape reads. The buffer holds those four characters plus the terminator.
void appendDecimalEscape(std::string& out, unsigned char c) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\%03u", c);
  out += buf;
}

}  // namespace

// Works byte by byte through std::toupper; in the default C locale only ASCII letters change.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Makes one pass over the text, tracking the line number and parenthesis depth. A newline outside
// parentheses closes the current entry; inside them it only advances the line, which is how an
// entry spans lines.
std::expected<Tokenized, SyntaxError> tokenize(std::string_view text) {
  Tokenized out;
  // Entries hold where their tokens start until the token list has stopped growing.
  std::vector<size_t> firstToken;
  Entry current;
  size_t currentFirst = 0;
  int line = 1;
  int parens = 0;
  int parenLine = 0;  // where the open parenthesis was, for the error
  size_t i = 0;
  bool atLineStart = true;
  // Adds the current entry only if it gained tokens, so blank and comment-only lines leave no
  // entry. Either way, the next entry's tokens start at the current end.
  auto finish = [&] {
    if (out.tokens.size() > currentFirst) {
      out.entries.push_back(current);
      firstToken.push_back(currentFirst);
    }
    current = Entry{};
    currentFirst = out.tokens.size();
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      if (parens == 0) {
        finish();
        atLineStart = true;
      }
      continue;
    }
    if (atLineStart) {
      current.line = line;
      // Only the first line of an entry sets these, because atLineStart is not set again while
      // parentheses are open.
      current.ownerOmitted = (c == ' ' || c == '\t');
      atLineStart = false;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A comment runs to the end of the line. The newline itself is left for the branch above, so
    // it still counts and can end the entry.
    if (c == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '(') {
      // Only the outermost open parenthesis records its line, which is used if the text ends while
      // still inside.
      if (parens++ == 0) parenLine = line;
      ++i;
      continue;
    }
    if (c == ')') {
      if (parens == 0) return std::unexpected(SyntaxError{line, "unbalanced \")\""});
      --parens;
      ++i;
      continue;
    }
    const bool quoted = (c == '"');
    if (quoted) ++i;
    const size_t start = i;
    const int startLine = line;
    while (i < text.size()) {
      char d = text[i];
      // An unquoted field ends at white space, a comment, a parenthesis or a quote; a quoted field
      // ends at its closing quote or at the end of the line.
      if (quoted ? (d == '"' || d == '\n')
                 : (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ';' || d == '(' ||
                    d == ')' || d == '"'))
        break;
      // A backslash carries the next character with it, so an escaped quote, space or semicolon
      // stays inside the field. An escaped newline still advances the line count.
      if (d == '\\' && i + 1 < text.size()) {
        if (text[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      ++i;
    }
    // The view starts after any opening quote and excludes the closing one, with escapes
    // unresolved.
    const Token token{text.substr(start, i - start), quoted};
    if (quoted) {
      // A quoted field that reaches a newline or the end of the text fails at the line where it
      // began.
      if (i >= text.size() || text[i] != '"')
        return std::unexpected(SyntaxError{startLine, "unterminated quoted string"});
      ++i;  // closing quote
    }
    out.tokens.push_back(token);
  }
  if (parens != 0) return std::unexpected(SyntaxError{parenLine, "unbalanced \"(\""});
  // The last entry has no trailing newline to finish it.
  finish();
  // Spans are attached only now, because pushing tokens could reallocate the vector and move
  // earlier elements. Each entry runs from its first token to the next entry's first token, and
  // the last runs to the end.
  const Tokens all(out.tokens);
  for (size_t k = 0; k < out.entries.size(); ++k) {
    const size_t end = k + 1 < out.entries.size() ? firstToken[k + 1] : all.size();
    out.entries[k].tokens = all.subspan(firstToken[k], end - firstToken[k]);
  }
  return out;
}

// Copies bytes through and resolves each backslash with takeEscape; the first bad escape fails the
// whole field.
util::Result<std::string> unescape(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '\\') {
      if (auto r = takeEscape(raw, i, out); !r) return std::unexpected(r.error());
    } else {
      out += raw[i++];
    }
  }
  return out;
}

// Quotes and backslashes get a backslash, and control bytes and DEL become \DDD. Valid UTF-8
// sequences are copied whole and any other byte becomes \DDD, so a lone 0xE9 is written "\233".
std::string quoteString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      appendDecimalEscape(out, c);
      ++i;
    } else if (size_t n = utf8Sequence(s, i); n > 0) {
      out += s.substr(i, n);
      i += n;
    } else {
      appendDecimalEscape(out, c);
      ++i;
    }
  }
  return out + "\"";
}

// Joins labels with '.'. Zone-file special characters get a backslash, printable ASCII other than
// space stays as is, and every other byte, space included, becomes \DDD. The root gives an empty
// string.
std::string nameText(const Labels& labels) {
  std::string out;
  for (const std::string& label : labels) {
    if (!out.empty()) out += '.';
    for (char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '.' || c == '"' || c == '(' || c == ')' || c == ';' || c == '\\' || c == '@' ||
          c == '$') {
        out += '\\';
        out += ch;
      } else if (c > 0x20 && c < 0x7f) {
        out += ch;
      } else {
        appendDecimalEscape(out, c);
      }
    }
  }
  return out;
}

// The root gives ".".
std::string targetText(const Labels& labels) { return nameText(labels) + "."; }

util::Result<void> checkName(const Labels& labels, std::string_view shown) {
  // Starts at 1 for the root's zero byte, and each label adds its length byte:
  // {"www","example","test"} takes 1 + 4 + 8 + 5 = 18 octets.
  size_t wire = 1;
  for (const std::string& label : labels) {
    if (label.size() > 63)
      return util::fail("label of " + std::to_string(label.size()) + " octets in name \"" +
                        std::string(shown) + "\" is longer than 63");
    wire += label.size() + 1;
  }
  if (wire > 255)
    return util::fail("name \"" + std::string(shown) + "\" is longer than 255 octets");
  return {};
}

bool absoluteName(std::string_view raw) {
  if (!raw.ends_with('.')) return false;
  size_t backslashes = 0;
  // Counts the backslashes right before the final dot. An even count means they escape each other,
  // so a. and a\\. are absolute but a\. is not.
  for (size_t i = raw.size() - 1; i-- > 0 && raw[i] == '\\';) ++backslashes;
  return backslashes % 2 == 0;
}

util::Result<Labels> parseName(std::string_view raw, const Labels& origin) {
  // "@" and "." are special only as the whole field.
  if (raw == "@") return origin;
  if (raw == ".") return Labels{};
  if (raw.empty()) return util::fail("empty name");
  Labels labels;
  std::string label;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '.') {
      // Empty labels are refused, so "a..b" and ".a" fail. An escaped dot is added to the label by
      // takeEscape instead of splitting it.
      if (label.empty()) return util::fail("empty label in name \"" + std::string(raw) + "\"");
      // Lower-cased after escapes are resolved, so "\065" is stored as "a".
      labels.push_back(lower(label));
      label.clear();
      ++i;
    } else if (raw[i] == '\\') {
      if (auto r = takeEscape(raw, i, label); !r) return std::unexpected(r.error());
    } else {
      label += raw[i++];
    }
  }
  if (!label.empty()) labels.push_back(lower(label));
  // A relative name gets the origin appended: "www" with origin {"example","test"} gives
  // {"www","example","test"}.
  if (!absoluteName(raw)) labels.insert(labels.end(), origin.begin(), origin.end());
  // The limits are checked on the full name, origin included.
  if (auto r = checkName(labels, raw); !r) return std::unexpected(r.error());
  return labels;
}

bool inZone(const Labels& name, const Labels& zone) {
  // Compares from the root end, so {"www","example","test"} is in {"example","test"}. Every name
  // is in the root, the empty Labels.
  return name.size() >= zone.size() && std::equal(zone.rbegin(), zone.rend(), name.rbegin());
}

// Digits build a number, and each unit letter, in either case, multiplies it and adds it to the
// total, so "1h30m" is 3600 + 1800 = 5400. A trailing bare number counts as seconds, making "1h30"
// 3630. A unit with no number before it, as in "h" or "1hm", fails.
std::optional<int64_t> parseTTL(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t total = 0;
  int64_t number = -1;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      // Checked after each digit, so the running number never grows far enough to overflow int64.
      if (number > INT32_MAX) return std::nullopt;
      continue;
    }
    if (number < 0) return std::nullopt;
    int64_t unit = 0;
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      case 'w':
        unit = 604800;
        break;
      default:
        return std::nullopt;
    }
    total += number * unit;
    number = -1;
    if (total > INT32_MAX) return std::nullopt;
  }
  if (number >= 0) total += number;
  return total > INT32_MAX ? std::nullopt : std::optional<int64_t>(total);
}

// Decimal only, the whole string, from 0 to max: "", "+1", "1x" and "-1" all fail.
std::optional<long> parseUint(std::string_view s, long max) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

}  // namespace emulator::presentation
