#include "zonefile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "rules.h"
#include "util/text.h"

namespace emulator {
namespace {

constexpr int32_t kDefaultTTL = 3600;
constexpr int64_t kMaxTTL = 604800;
// The wire's 16-bit length of record data, and the longest value the API takes.
constexpr size_t kMaxRdata = 65535;
// $GENERATE makes at most this many records per line: enough for any real zone, and a bound
// on what one line can cost.
constexpr int64_t kMaxGenerated = 1000000;

// One field as written, a view of the zone text: escapes are kept, since a name tells "\."
// from "." by them.
struct Token {
  std::string_view text;
  bool quoted = false;
};
using Tokens = std::span<const Token>;

// One entry of the file: a directive or a record, possibly spanning lines in parentheses.
struct Entry {
  Tokens tokens;
  bool ownerOmitted = false;  // the entry starts with white space
  int line = 0;
};

// The entries of a text, viewing its tokens: both live only as long as the text. Moved, never
// copied, so that the entries keep viewing the same tokens.
struct Tokenized {
  Tokenized() = default;
  Tokenized(Tokenized&&) = default;
  Tokenized(const Tokenized&) = delete;
  Tokenized& operator=(const Tokenized&) = delete;
  std::vector<Token> tokens;
  std::vector<Entry> entries;
};

struct SyntaxError {
  int line;
  std::string message;
};

// A domain name as its labels, each label's bytes as they are on the wire (lower-cased).
using Labels = std::vector<std::string>;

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
      current.ownerOmitted = (c == ' ' || c == '\t');
      atLineStart = false;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == ';') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '(') {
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
      if (quoted ? (d == '"' || d == '\n')
                 : (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ';' || d == '(' ||
                    d == ')' || d == '"'))
        break;
      if (d == '\\' && i + 1 < text.size()) {
        if (text[i + 1] == '\n') ++line;
        i += 2;
        continue;
      }
      ++i;
    }
    const Token token{text.substr(start, i - start), quoted};
    if (quoted) {
      if (i >= text.size() || text[i] != '"')
        return std::unexpected(SyntaxError{startLine, "unterminated quoted string"});
      ++i;  // closing quote
    }
    out.tokens.push_back(token);
  }
  if (parens != 0) return std::unexpected(SyntaxError{parenLine, "unbalanced \"(\""});
  finish();
  const Tokens all(out.tokens);
  for (size_t k = 0; k < out.entries.size(); ++k) {
    const size_t end = k + 1 < out.entries.size() ? firstToken[k + 1] : all.size();
    out.entries[k].tokens = all.subspan(firstToken[k], end - firstToken[k]);
  }
  return out;
}

// Takes the escape at raw[i] ("\X" or "\DDD") onto out and moves past it.
util::Result<void> takeEscape(std::string_view raw, size_t& i, std::string& out) {
  auto digit = [&](size_t k) {
    return k < raw.size() && std::isdigit(static_cast<unsigned char>(raw[k])) != 0;
  };
  if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
    int v = (raw[i + 1] - '0') * 100 + (raw[i + 2] - '0') * 10 + (raw[i + 3] - '0');
    if (v > 255) return util::fail("bad escape \"" + std::string(raw.substr(i, 4)) + "\"");
    out += static_cast<char>(v);
    i += 4;
    return {};
  }
  if (i + 1 >= raw.size() || digit(i + 1))
    return util::fail("bad escape in \"" + std::string(raw) + "\"");
  out += raw[i + 1];
  i += 2;
  return {};
}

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

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Sequence(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80                 ? 1
             : c >= 0xC2 && c <= 0xDF ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > s.size() || !util::validUTF8(s.substr(i, n))) return 0;
  return n;
}

void appendDecimalEscape(std::string& out, unsigned char c) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\%03u", c);
  out += buf;
}

// A character-string in quotes, as BIND writes it, except that valid UTF-8 stays readable:
// bytes that are not part of it, and control characters, become "\DDD", so what is stored
// is always UTF-8.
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

util::Result<std::string> characterString(const Token& t) {
  auto s = unescape(t.text);
  if (!s) return s;
  if (s->size() > 255)
    return util::fail("character-string of " + std::to_string(s->size()) +
                      " bytes is longer than 255");
  return s;
}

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

// A name in rdata: absolute, with its trailing dot.
std::string targetText(const Labels& labels) { return nameText(labels) + "."; }

util::Result<void> checkName(const Labels& labels, std::string_view shown) {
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

// Whether the name ends in an unescaped dot.
bool absoluteName(std::string_view raw) {
  if (!raw.ends_with('.')) return false;
  size_t backslashes = 0;
  for (size_t i = raw.size() - 1; i-- > 0 && raw[i] == '\\';) ++backslashes;
  return backslashes % 2 == 0;
}

// A name as written, relative to `origin` unless it ends in a dot; "@" is the origin.
util::Result<Labels> parseName(std::string_view raw, const Labels& origin) {
  if (raw == "@") return origin;
  if (raw == ".") return Labels{};
  if (raw.empty()) return util::fail("empty name");
  Labels labels;
  std::string label;
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '.') {
      if (label.empty()) return util::fail("empty label in name \"" + std::string(raw) + "\"");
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
  if (!absoluteName(raw)) labels.insert(labels.end(), origin.begin(), origin.end());
  if (auto r = checkName(labels, raw); !r) return std::unexpected(r.error());
  return labels;
}

bool inZone(const Labels& name, const Labels& zone) {
  return name.size() >= zone.size() && std::equal(zone.rbegin(), zone.rend(), name.rbegin());
}

std::optional<int64_t> parseTTL(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t total = 0;
  int64_t number = -1;
  for (char c : s) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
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

std::optional<long> parseUint(std::string_view s, long max) {
  long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || v > max) return std::nullopt;
  return v;
}

// The mnemonic of a type written as a mnemonic or as "TYPEnnn"; other numbers stay "TYPEnnn".
std::string typeName(std::string_view word) {
  std::string type = upper(word);
  if (!type.starts_with("TYPE")) return type;
  auto number = parseUint(std::string_view(type).substr(4), 65535);
  if (!number) return type;
  static const std::pair<long, const char*> known[] = {
      {1, "A"},    {2, "NS"},    {5, "CNAME"}, {6, "SOA"},   {15, "MX"},
      {16, "TXT"}, {28, "AAAA"}, {33, "SRV"},  {257, "CAA"},
  };
  for (const auto& [n, name] : known)
    if (n == *number) return name;
  return "TYPE" + std::to_string(*number);
}

// Record data as the wire holds it, read by its fields.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return pos_ == bytes_.size(); }
  std::string_view rest() {
    auto r = bytes_.substr(pos_);
    pos_ = bytes_.size();
    return r;
  }
  util::Result<unsigned> u8() {
    if (pos_ + 1 > bytes_.size()) return short_();
    return static_cast<unsigned char>(bytes_[pos_++]);
  }
  util::Result<unsigned> u16() {
    auto hi = u8();
    if (!hi) return hi;
    auto lo = u8();
    if (!lo) return lo;
    return *hi << 8 | *lo;
  }
  util::Result<std::string_view> bytes(size_t n) {
    if (pos_ + n > bytes_.size()) return short_();
    auto r = bytes_.substr(pos_, n);
    pos_ += n;
    return r;
  }
  // An uncompressed name, as generic record data must hold it.
  util::Result<Labels> name() {
    Labels labels;
    for (;;) {
      auto len = u8();
      if (!len) return std::unexpected(len.error());
      if (*len == 0) break;
      if (*len > 63) return util::fail("compressed or malformed name in generic record data");
      auto label = bytes(*len);
      if (!label) return std::unexpected(label.error());
      labels.push_back(lower(*label));
    }
    if (auto r = checkName(labels, nameText(labels)); !r) return std::unexpected(r.error());
    return labels;
  }

 private:
  static std::unexpected<util::Error> short_() {
    return util::fail("generic record data is too short for its type");
  }
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The stored form of one value from its wire form (RFC 3597 "\# length hex").
util::Result<std::string> fromWire(std::string_view type, std::string_view data) {
  WireReader in(data);
  std::string out;
  auto target = [&]() -> util::Result<void> {
    auto name = in.name();
    if (!name) return std::unexpected(name.error());
    out += targetText(*name);
    return {};
  };
  auto number = [&]() -> util::Result<void> {
    auto n = in.u16();
    if (!n) return std::unexpected(n.error());
    out += std::to_string(*n) + " ";
    return {};
  };
  util::Result<void> read;
  if (type == "A" || type == "AAAA") {
    const bool v4 = type == "A";
    if (data.size() != (v4 ? 4u : 16u))
      return util::fail("generic " + std::string(type) + " data must be " + (v4 ? "4" : "16") +
                        " bytes");
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(v4 ? AF_INET : AF_INET6, data.data(), buf, sizeof buf);
    return std::string(buf);
  } else if (type == "CNAME" || type == "NS") {
    read = target();
  } else if (type == "MX") {
    read = number();
    if (read) read = target();
  } else if (type == "SRV") {
    for (int k = 0; k < 3 && read; ++k) read = number();
    if (read) read = target();
  } else if (type == "TXT") {
    if (in.done()) return util::fail("generic TXT data holds no string");
    while (!in.done()) {
      auto len = in.u8();
      if (!len) return std::unexpected(len.error());
      auto s = in.bytes(*len);
      if (!s) return std::unexpected(s.error());
      out += (out.empty() ? "" : " ") + quoteString(*s);
    }
  } else if (type == "CAA") {
    auto flags = in.u8();
    if (!flags) return std::unexpected(flags.error());
    auto tagLength = in.u8();
    if (!tagLength) return std::unexpected(tagLength.error());
    auto tag = in.bytes(*tagLength);
    if (!tag) return std::unexpected(tag.error());
    if (tag->empty() || !std::all_of(tag->begin(), tag->end(),
                                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      return util::fail("invalid CAA tag in generic record data");
    out = std::to_string(*flags) + " " + lower(*tag) + " " + quoteString(in.rest());
  } else {
    return util::fail("unsupported record type " + std::string(type));
  }
  if (!read) return std::unexpected(read.error());
  if (!in.done()) return util::fail("generic record data is longer than its type holds");
  return out;
}

// The bytes of generic record data ("\#", the length, then hex in any number of fields).
util::Result<std::string> genericData(Tokens rd) {
  auto length = rd.size() >= 2 ? parseUint(rd[1].text, 65535) : std::nullopt;
  if (!length) return util::fail("generic record data needs \\# and its length");
  std::string hex;
  for (size_t k = 2; k < rd.size(); ++k) hex += rd[k].text;
  if (hex.size() != 2 * static_cast<size_t>(*length))
    return util::fail("generic record data of length " + std::to_string(*length) + " holds " +
                      std::to_string(hex.size() / 2) + " bytes");
  std::string out;
  for (size_t k = 0; k < hex.size(); k += 2) {
    unsigned v = 0;
    auto [end, ec] = std::from_chars(hex.data() + k, hex.data() + k + 2, v, 16);
    if (ec != std::errc() || end != hex.data() + k + 2)
      return util::fail("invalid hex \"" + hex.substr(k, 2) + "\" in generic record data");
    out += static_cast<char>(v);
  }
  return out;
}

util::Result<void> fitsWire(std::string_view type, size_t octets) {
  if (octets > kMaxRdata)
    return util::fail(std::string(type) + " record data of " + std::to_string(octets) +
                      " octets is longer than " + std::to_string(kMaxRdata));
  return {};
}

bool isGeneric(Tokens rd) { return !rd.empty() && !rd[0].quoted && rd[0].text == "\\#"; }

util::Result<std::string> rdataText(std::string_view type, Tokens rd, const Labels& origin) {
  if (isGeneric(rd)) {
    auto data = genericData(rd);
    if (!data) return data;
    return fromWire(type, *data);
  }
  auto count = [&](size_t n) -> util::Result<void> {
    if (rd.size() != n)
      return util::fail(std::string(type) + " record needs " + std::to_string(n) + " field" +
                        (n == 1 ? "" : "s") + ", got " + std::to_string(rd.size()));
    return {};
  };
  auto target = [&](const Token& t) -> util::Result<std::string> {
    auto name = parseName(t.text, origin);
    if (!name) return std::unexpected(name.error());
    return targetText(*name);
  };
  auto number = [&](const Token& t, long max, const char* what) -> util::Result<std::string> {
    auto n = parseUint(t.text, max);
    if (!n)
      return util::fail("invalid " + std::string(what) + " \"" + std::string(t.text) + "\" in " +
                        std::string(type) + " record");
    return std::to_string(*n) + " ";
  };
  if (type == "A" || type == "AAAA") {
    if (auto r = count(1); !r) return std::unexpected(r.error());
    int family = type == "A" ? AF_INET : AF_INET6;
    std::array<unsigned char, 16> buf{};
    const std::string address(rd[0].text);
    if (inet_pton(family, address.c_str(), buf.data()) != 1)
      return util::fail("invalid " + std::string(type == "A" ? "IPv4" : "IPv6") + " address \"" +
                        address + "\"");
    char out[INET6_ADDRSTRLEN];
    inet_ntop(family, buf.data(), out, sizeof out);
    return std::string(out);
  }
  if (type == "CNAME" || type == "NS") {
    if (auto r = count(1); !r) return std::unexpected(r.error());
    return target(rd[0]);
  }
  if (type == "MX") {
    if (auto r = count(2); !r) return std::unexpected(r.error());
    auto pref = number(rd[0], 65535, "preference");
    auto exchange = target(rd[1]);
    if (!pref) return pref;
    if (!exchange) return exchange;
    return *pref + *exchange;
  }
  if (type == "SRV") {
    if (auto r = count(4); !r) return std::unexpected(r.error());
    std::string out;
    for (size_t k = 0; k < 3; ++k) {
      auto n = number(rd[k], 65535, k == 0 ? "priority" : k == 1 ? "weight" : "port");
      if (!n) return n;
      out += *n;
    }
    auto t = target(rd[3]);
    if (!t) return t;
    return out + *t;
  }
  if (type == "CAA") {
    if (auto r = count(3); !r) return std::unexpected(r.error());
    auto flags = number(rd[0], 255, "flags");
    if (!flags) return flags;
    std::string tag = lower(rd[1].text);
    if (tag.empty() ||
        !std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
      return util::fail("invalid CAA tag \"" + std::string(rd[1].text) + "\"");
    auto value = unescape(rd[2].text);
    if (!value) return value;
    if (auto r = fitsWire(type, 2 + tag.size() + value->size()); !r)
      return std::unexpected(r.error());
    return *flags + tag + " " + quoteString(*value);
  }
  if (type == "TXT") {
    if (rd.empty()) return util::fail("TXT record needs at least one string");
    std::string out;
    size_t octets = 0;
    for (const Token& t : rd) {
      auto s = characterString(t);
      if (!s) return util::fail("TXT " + s.error().message);
      octets += 1 + s->size();
      out += (out.empty() ? "" : " ") + quoteString(*s);
    }
    if (auto r = fitsWire(type, octets); !r) return std::unexpected(r.error());
    return out;
  }
  return util::fail("unsupported record type " + std::string(type));
}

// The stored form of one value from its presentation fields; names relative to `origin`.
// Bytes outside UTF-8 are stored as four-character escapes, so data that fits the wire can
// still be too long a value for the API.
util::Result<std::string> parseRdata(std::string_view type, Tokens rd, const Labels& origin) {
  auto content = rdataText(type, rd, origin);
  if (content && codePoints(*content) > kMaxRdata)
    return util::fail(std::string(type) + " value of " + std::to_string(codePoints(*content)) +
                      " characters is longer than " + std::to_string(kMaxRdata));
  return content;
}

// The SOA's minimum field, which stands in for a missing default TTL.
util::Result<int64_t> soaMinimum(Tokens rd) {
  if (isGeneric(rd)) {
    auto data = genericData(rd);
    if (!data) return std::unexpected(data.error());
    if (data->size() < 22) return util::fail("generic SOA data is too short");
    int64_t v = 0;
    for (size_t k = data->size() - 4; k < data->size(); ++k)
      v = v << 8 | static_cast<unsigned char>((*data)[k]);
    return v;
  }
  if (rd.size() != 7)
    return util::fail("SOA record needs 7 fields, got " + std::to_string(rd.size()));
  auto minimum = parseTTL(rd[6].text);
  if (!minimum)
    return util::fail("invalid minimum \"" + std::string(rd[6].text) + "\" in SOA record");
  return *minimum;
}

// "${offset,width,base}" and "$" in a $GENERATE template, for the iterator `v`. As in BIND,
// the value is a 32-bit signed integer: a sum above its range is refused, a negative one is
// written with its sign in decimal and as its two's complement in the other bases.
util::Result<std::string> substitute(std::string_view tmpl, int32_t v) {
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    char c = tmpl[i];
    if (c == '\\' && i + 1 < tmpl.size()) {  // kept for the name or string reader
      out += tmpl.substr(i, 2);
      i += 2;
      continue;
    }
    if (c != '$') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '$') {  // the older spelling of a literal $
      out += '$';
      i += 2;
      continue;
    }
    int32_t offset = 0;
    long width = 0;
    char base = 'd';
    ++i;
    if (i < tmpl.size() && tmpl[i] == '{') {
      size_t close = tmpl.find('}', i);
      if (close == std::string_view::npos)
        return util::fail("unterminated modifier in \"" + std::string(tmpl) + "\"");
      std::string_view modifier = tmpl.substr(i + 1, close - i - 1);
      std::vector<std::string_view> parts;
      for (size_t from = 0;;) {
        size_t comma = modifier.find(',', from);
        parts.push_back(
            modifier.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      auto [end, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), offset);
      auto w = parts.size() >= 2 ? parseUint(parts[1], 255) : std::optional<long>(0);
      if (parts.size() > 3 || ec != std::errc() || end != parts[0].data() + parts[0].size() || !w ||
          (parts.size() == 3 &&
           (parts[2].size() != 1 ||
            std::string_view("doxXnN").find(parts[2][0]) == std::string_view::npos)))
        return util::fail("invalid modifier \"{" + std::string(modifier) + "}\"");
      if (parts.size() == 3) base = parts[2][0];
      width = *w;
      i = close + 1;
    }
    const int64_t sum = int64_t{v} + offset;
    if (sum > INT32_MAX)
      return util::fail("$GENERATE value " + std::to_string(sum) + " is out of range");
    const auto value = static_cast<int32_t>(sum);
    std::string digits;
    if (base == 'n' || base == 'N') {
      // Nibbles, lowest first, with dots between: the ip6.arpa form. The width counts both.
      const char* hex = base == 'n' ? "0123456789abcdef" : "0123456789ABCDEF";
      uint32_t rest = static_cast<uint32_t>(value);
      long left = width;
      do {
        digits += hex[rest & 15];
        rest >>= 4;
        if (left > 0) --left;
        if (left > 0 || rest != 0) {
          digits += '.';
          if (left > 0) --left;
        }
      } while (rest != 0 || left > 0);
    } else {
      digits.resize(static_cast<size_t>(width) + 16);  // room for the widest padding
      int n = 0;
      if (base == 'd') {
        n = std::snprintf(digits.data(), digits.size(), "%0*d", static_cast<int>(width), value);
      } else {
        const char* format = base == 'o' ? "%0*o" : base == 'x' ? "%0*x" : "%0*X";
        n = std::snprintf(digits.data(), digits.size(), format, static_cast<int>(width),
                          static_cast<uint32_t>(value));
      }
      digits.resize(static_cast<size_t>(n));
    }
    out += digits;
  }
  return out;
}

// The text of a quoted $GENERATE field as BIND hands it on: only the escaped quotes lose
// their backslash, every other escape is kept for the record-data reader.
std::string unquoteTemplate(std::string_view quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) {
      if (quoted[i + 1] != '"') out += '\\';
      out += quoted[++i];
    } else {
      out += quoted[i];
    }
  }
  return out;
}

struct Range {
  long start, stop, step;
};

// "start-stop" or "start-stop/step" of $GENERATE.
util::Result<Range> generateRange(std::string_view text) {
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  auto invalid = [&] {
    return util::fail("invalid $GENERATE range \"" + std::string(text) + "\"");
  };
  if (dash == std::string_view::npos || (slash != std::string_view::npos && slash < dash))
    return invalid();
  auto start = parseUint(text.substr(0, dash), INT32_MAX);
  auto stop = parseUint(
      text.substr(dash + 1, slash == std::string_view::npos ? slash : slash - dash - 1), INT32_MAX);
  auto step = slash == std::string_view::npos ? std::optional<long>(1)
                                              : parseUint(text.substr(slash + 1), UINT32_MAX);
  if (!start || !stop || !step || *step == 0 || *stop < *start) return invalid();
  Range r{*start, *stop, *step};
  if ((r.stop - r.start) / r.step + 1 > kMaxGenerated)
    return util::fail("$GENERATE range \"" + std::string(text) + "\" makes more than " +
                      std::to_string(kMaxGenerated) + " records");
  return r;
}

std::string setKey(std::string_view name, std::string_view type) {
  std::string key(name);
  key += '\0';
  key += type;
  return key;
}

// Reads the entries of one zone file in order.
class Reader {
 public:
  Reader(std::string_view zone, const std::vector<std::string>& nameservers)
      : nameservers_(nameservers) {
    apex_ = parseName(std::string(zone) + ".", {}).value_or(Labels{std::string(zone)});
    origin_ = apex_;
    apexText_ = nameText(apex_);
  }

  util::Result<void> entry(const Entry& e) {
    auto r = e.ownerOmitted || e.tokens[0].quoted || !e.tokens[0].text.starts_with('$')
                 ? record(e)
                 : directive(e);
    if (!r) return util::fail("line " + std::to_string(e.line) + ": " + r.error().message);
    return {};
  }

  // Room for `entries` more record sets.
  void reserve(size_t entries) {
    zone_.recordSets.reserve(entries);
    index_.reserve(entries);
  }

  ParsedZone finish() {
    if (!apexNS_.empty()) {
      std::set<std::string> assigned;
      for (const auto& ns : nameservers_) {
        auto normal = normalizeContent("NS", ns);
        assigned.insert(normal ? *normal : ns);
      }
      if (apexNS_ != assigned)
        zone_.warnings.push_back("apex NS records are managed by the platform; they were ignored");
    }
    return std::move(zone_);
  }

 private:
  util::Result<void> directive(const Entry& e) {
    Tokens t = e.tokens;
    std::string name = upper(t[0].text);
    if (name == "$ORIGIN") {
      if (t.size() != 2) return util::fail("$ORIGIN needs one name");
      auto origin = parseName(t[1].text, origin_);
      if (!origin) return std::unexpected(origin.error());
      origin_ = *origin;
      return {};
    }
    if (name == "$TTL") {
      auto ttl = t.size() == 2 ? parseTTL(t[1].text) : std::nullopt;
      if (!ttl) return util::fail("$TTL needs one time value");
      defaultTTL_ = *ttl;
      return {};
    }
    if (name == "$GENERATE") return generate(e);
    // The text comes from the caller; it must not make the service read files.
    if (name == "$INCLUDE") return util::fail("$INCLUDE is not supported");
    return util::fail("unknown directive " + std::string(t[0].text));
  }

  // TTL and class in either order after the owner; then the type.
  struct Head {
    std::optional<int64_t> ttl;
    std::string type;
    size_t rdata = 0;  // where the record data starts
  };
  util::Result<Head> head(Tokens t, size_t i) {
    Head h;
    bool classSeen = false;
    for (int k = 0; k < 2 && i < t.size(); ++k) {
      std::string word = upper(t[i].text);
      if (!h.ttl && !t[i].quoted && !word.empty() &&
          std::isdigit(static_cast<unsigned char>(word[0]))) {
        h.ttl = parseTTL(word);
        if (!h.ttl) return util::fail("invalid TTL \"" + std::string(t[i].text) + "\"");
        ++i;
      } else if (!classSeen && (word == "IN" || word == "CH" || word == "HS" || word == "ANY" ||
                                word == "NONE" || word.starts_with("CLASS"))) {
        if (word != "IN" && word != "CLASS1")
          return util::fail("class " + word + " is not supported");
        classSeen = true;
        ++i;
      }
    }
    if (i >= t.size()) return util::fail("record without type");
    h.type = typeName(t[i].text);
    h.rdata = i + 1;
    return h;
  }

  util::Result<void> record(const Entry& e) {
    Tokens t = e.tokens;
    size_t i = 0;
    if (e.ownerOmitted) {
      if (!lastOwner_) return util::fail("record without owner name");
    } else {
      auto owner = parseName(t[0].text, origin_);
      if (!owner) return std::unexpected(owner.error());
      lastOwner_ = std::move(*owner);
      i = 1;
    }
    auto h = head(t, i);
    if (!h) return std::unexpected(h.error());
    return add(e.line, *lastOwner_, h->ttl, h->type, t.subspan(h->rdata));
  }

  // $GENERATE range lhs [ttl] [class] type rhs. The record data is one field, read again as
  // record data once "$" is replaced: quoted, it may hold blanks and several strings.
  util::Result<void> generate(const Entry& e) {
    Tokens t = e.tokens;
    if (t.size() < 5) return util::fail("$GENERATE needs a range, an owner, a type and data");
    auto range = generateRange(t[1].text);
    if (!range) return std::unexpected(range.error());
    auto h = head(t, 3);
    if (!h) return std::unexpected(h.error());
    if (h->rdata + 1 != t.size())
      return util::fail("$GENERATE takes its record data as one field; quote data with blanks");
    const std::string rhs =
        t[h->rdata].quoted ? unquoteTemplate(t[h->rdata].text) : std::string(t[h->rdata].text);
    for (long v = range->start; v <= range->stop; v += range->step) {
      auto ownerText = substitute(t[2].text, static_cast<int32_t>(v));
      if (!ownerText) return std::unexpected(ownerText.error());
      auto owner = parseName(*ownerText, origin_);
      if (!owner) return std::unexpected(owner.error());
      auto rdataText = substitute(rhs, static_cast<int32_t>(v));
      if (!rdataText) return std::unexpected(rdataText.error());
      auto rdata = tokenize(*rdataText);
      if (!rdata) return util::fail(rdata.error().message);
      if (rdata->entries.empty()) return util::fail("$GENERATE record data is empty");
      if (auto r = add(e.line, *owner, h->ttl, h->type, rdata->entries.front().tokens); !r)
        return r;
    }
    return {};
  }

  // The TTL rules of BIND: $TTL, else the last TTL given, else (for the SOA) its minimum.
  util::Result<int64_t> ttlFor(int line, std::optional<int64_t> given, const std::string& type,
                               Tokens rdata) {
    if (given) {
      lastTTL_ = given;
      return *given;
    }
    if (defaultTTL_) return *defaultTTL_;
    if (lastTTL_) return *lastTTL_;
    if (type == "SOA") {
      auto minimum = soaMinimum(rdata);
      if (!minimum) return minimum;
      zone_.warnings.push_back("line " + std::to_string(line) +
                               ": no TTL specified; using SOA MINTTL instead");
      defaultTTL_ = *minimum;
      return *minimum;
    }
    // A file without SOA and TTLs: the platform's default.
    return kDefaultTTL;
  }

  util::Result<void> add(int line, const Labels& owner, std::optional<int64_t> given,
                         const std::string& type, Tokens rdata) {
    auto ttl = ttlFor(line, given, type, rdata);
    if (!ttl) return std::unexpected(ttl.error());
    if (*ttl > kMaxTTL)
      return util::fail("TTL " + std::to_string(*ttl) + " is out of range 0 to 604800");
    auto where = [line] { return "line " + std::to_string(line) + ": "; };
    std::string name = nameText(owner);
    if (!inZone(owner, apex_)) {
      zone_.warnings.push_back(where() + name + " is outside the zone " + apexText_ + "; skipped");
      return {};
    }
    if (type == "SOA") {
      if (owner != apex_) zone_.warnings.push_back(where() + "SOA below the apex skipped");
      return {};
    }
    if (!isSupportedType(type)) {
      zone_.warnings.push_back(where() + "record type " + type + " is not supported; skipped");
      return {};
    }
    // What is stored must be reachable by name through the record-set methods.
    if (!satisfies(Rule::DnsRecordName, name))
      return util::fail("name \"" + name +
                        "\" is not a valid record name: the API takes letters, digits, \"-\", "
                        "\"_\" and \".\", with \"*\" only as the first character and \"-\" never "
                        "first");
    auto content = parseRdata(type, rdata, origin_);
    if (!content) return std::unexpected(content.error());
    if (type == "NS" && owner == apex_) {
      apexNS_.insert(*content);
      return {};
    }
    auto [it, fresh] = index_.try_emplace(setKey(name, type), zone_.recordSets.size());
    if (fresh) {
      zone_.recordSets.push_back(
          RecordSet{std::move(name), type, static_cast<int32_t>(*ttl), {}, line});
    } else if (zone_.recordSets[it->second].ttl != *ttl) {
      zone_.warnings.push_back(where() + "TTL of " + name + " " + type + " differs; using " +
                               std::to_string(zone_.recordSets[it->second].ttl));
    }
    if (isNewValue(it->second, *content))
      zone_.recordSets[it->second].records.push_back(RecordValue{std::move(*content), false});
    return {};
  }

  // Whether `content` is not yet a value of the set at `index`: a scan while the set is small,
  // a hash set of its values once it is large.
  bool isNewValue(size_t index, const std::string& content) {
    static constexpr size_t kScanned = 16;
    const auto& records = zone_.recordSets[index].records;
    if (records.size() < kScanned)
      return std::ranges::none_of(records,
                                  [&](const RecordValue& v) { return v.content == content; });
    auto& seen = valuesOfLargeSets_[index];
    if (seen.empty())
      for (const auto& v : records) seen.insert(v.content);
    return seen.insert(content).second;
  }

  const std::vector<std::string>& nameservers_;
  Labels apex_;
  Labels origin_;
  std::string apexText_;
  std::optional<Labels> lastOwner_;
  std::optional<int64_t> defaultTTL_;  // $TTL, or the SOA's minimum
  std::optional<int64_t> lastTTL_;     // the last TTL a record gave
  ParsedZone zone_;
  std::unordered_map<std::string, size_t> index_;  // name and type -> set
  std::unordered_map<size_t, std::unordered_set<std::string>> valuesOfLargeSets_;
  std::set<std::string> apexNS_;
};

std::string ownerText(std::string_view name, std::string_view origin) {
  if (name == origin) return "@";
  if (name.size() > origin.size() && name.ends_with(origin) &&
      name[name.size() - origin.size() - 1] == '.')
    return std::string(name.substr(0, name.size() - origin.size() - 1));
  return std::string(name) + ".";
}

}  // namespace

util::Result<std::string> qualifyName(std::string_view name, std::string_view zone) {
  auto apex = parseName(std::string(zone) + ".", {});
  if (!apex) return std::unexpected(apex.error());
  auto asIs = parseName(name, {});
  if (!asIs) return std::unexpected(asIs.error());
  if (inZone(*asIs, *apex)) return nameText(*asIs);
  if (absoluteName(name))
    return util::fail("name " + nameText(*asIs) + " is not within the zone " + std::string(zone));
  auto relative = parseName(name, *apex);
  if (!relative) return std::unexpected(relative.error());
  return nameText(*relative);
}

bool isSupportedType(std::string_view type) {
  static const std::set<std::string_view> types = {"A",   "AAAA", "CNAME", "MX",
                                                   "TXT", "NS",   "SRV",   "CAA"};
  return types.contains(type);
}

util::Result<std::string> normalizeContent(std::string_view type, std::string_view content) {
  if (type == "TXT" && !content.starts_with('"')) {
    if (content.size() > 255)
      return util::fail("TXT character-string of " + std::to_string(content.size()) +
                        " bytes is longer than 255; write longer text as several quoted strings");
    return quoteString(content);
  }
  auto entries = tokenize(content);
  if (!entries) return util::fail(entries.error().message);
  if (entries->entries.size() != 1) return util::fail("a value is one line of record data");
  return parseRdata(type, entries->entries.front().tokens, {});
}

util::Result<ParsedZone> parseZoneFile(std::string_view text, std::string_view zoneName,
                                       const std::vector<std::string>& nameservers) {
  auto entries = tokenize(text);
  if (!entries)
    return util::fail("line " + std::to_string(entries.error().line) + ": " +
                      entries.error().message);
  Reader reader(zoneName, nameservers);
  reader.reserve(entries->entries.size());
  for (const Entry& e : entries->entries)
    if (auto r = reader.entry(e); !r) return std::unexpected(r.error());
  return reader.finish();
}

std::string writeZoneFile(std::string_view origin, const std::vector<std::string>& nameservers,
                          const std::vector<RecordSet>& recordSets) {
  std::string o(origin);
  const std::string ttl = std::to_string(kDefaultTTL);
  std::vector<std::string> servers;
  for (const auto& ns : nameservers) servers.push_back(normalizeContent("NS", ns).value_or(ns));
  std::string out = "$ORIGIN " + o + ".\n$TTL " + ttl + "\n";
  std::string primary = servers.empty() ? "ns1." + o + "." : servers[0];
  out += "@ " + ttl + " IN SOA " + primary + " hostmaster." + o + ". 1 7200 3600 1209600 300\n";
  for (const auto& ns : servers) out += "@ " + ttl + " IN NS " + ns + "\n";
  for (const auto& set : recordSets) {
    const std::string owner = ownerText(set.name, origin);
    for (const auto& value : set.records) {
      if (value.disabled) out += "; disabled: ";
      out += owner;
      out += ' ';
      out += std::to_string(set.ttl);
      out += " IN ";
      out += set.type;
      out += ' ';
      out += value.content;
      out += '\n';
    }
  }
  return out;
}

util::Result<void> checkCNAMEs(const std::vector<const RecordSet*>& sets, std::string_view apex) {
  struct AtName {
    const RecordSet* cname = nullptr;
    const RecordSet* other = nullptr;
  };
  // Only names that hold a CNAME can clash; most zones have few.
  std::unordered_map<std::string_view, AtName> names;
  for (const RecordSet* s : sets)
    if (s->type == "CNAME") names.try_emplace(s->name);
  auto refuse = [](const RecordSet& at, const RecordSet* other, const std::string& why) {
    const int line = at.line != 0 ? at.line : other != nullptr ? other->line : 0;
    return util::fail((line != 0 ? "line " + std::to_string(line) + ": " : "") + why);
  };
  for (const RecordSet* s : sets) {
    const bool cname = s->type == "CNAME";
    if (cname && s->records.size() > 1)
      return refuse(*s, nullptr,
                    "CNAME " + s->name + " has " + std::to_string(s->records.size()) +
                        " values; a CNAME has exactly one");
    if (cname && s->name == apex)
      return refuse(*s, nullptr, "CNAME at the zone apex " + s->name + ", beside its SOA and NS");
    auto found = names.find(s->name);
    if (found == names.end()) continue;
    AtName& at = found->second;
    if (cname && at.other != nullptr)
      return refuse(*s, at.other,
                    "CNAME " + s->name + " beside other data (" + at.other->type + ")");
    if (!cname && at.cname != nullptr)
      return refuse(*s, at.cname, s->type + " " + s->name + " beside a CNAME");
    (cname ? at.cname : at.other) = s;
  }
  return {};
}

util::Result<std::vector<Change>> planImport(const std::vector<RecordSet>& existing,
                                             std::vector<RecordSet> incoming, ImportMode mode,
                                             std::string_view apex) {
  std::unordered_map<std::string, size_t> current;  // name and type -> position in `existing`
  current.reserve(existing.size());
  for (size_t i = 0; i < existing.size(); ++i)
    current.emplace(setKey(existing[i].name, existing[i].type), i);
  std::vector<bool> mentioned(existing.size());

  // Values compare by content (their stored form is canonical) and disabled state.
  auto sameValues = [](const RecordSet& a, const RecordSet& b) {
    auto sorted = [](const RecordSet& s) {
      std::vector<std::pair<std::string_view, bool>> out;
      for (const auto& v : s.records) out.emplace_back(v.content, v.disabled);
      std::sort(out.begin(), out.end());
      return out;
    };
    return a.records.size() == b.records.size() && sorted(a) == sorted(b);
  };
  auto contents = [](const RecordSet& s) {
    std::unordered_set<std::string_view> out;
    for (const auto& v : s.records) out.insert(v.content);
    return out;
  };

  std::vector<Change> changes;
  changes.reserve(incoming.size());
  for (auto& in : incoming) {
    auto found = current.empty() ? current.end() : current.find(setKey(in.name, in.type));
    if (found == current.end()) {
      changes.push_back(Change{ChangeAction::Create, std::move(in)});
      continue;
    }
    mentioned[found->second] = true;
    const RecordSet& old = existing[found->second];
    RecordSet result = old;
    result.ttl = in.ttl;
    result.line = in.line;
    if (mode == ImportMode::Replace || mode == ImportMode::Prune) {
      // A zone file cannot express disabled values, so those stay unless the file lists them.
      const auto listed = contents(in);
      result.records.clear();
      for (const auto& v : old.records)
        if (v.disabled && !listed.contains(v.content)) result.records.push_back(v);
      result.records.insert(result.records.end(), in.records.begin(), in.records.end());
    } else {
      const auto held = contents(old);
      for (const auto& v : in.records)
        if (!held.contains(v.content)) result.records.push_back(v);
    }
    const bool same = result.ttl == old.ttl && sameValues(result, old);
    if (same) result.records = old.records;
    changes.push_back(
        Change{same ? ChangeAction::Unchanged : ChangeAction::Update, std::move(result)});
  }
  std::vector<const RecordSet*> after;
  after.reserve(existing.size() + changes.size());
  for (size_t i = 0; i < existing.size(); ++i) {
    if (mentioned[i]) continue;
    if (mode == ImportMode::Prune)
      changes.push_back(Change{ChangeAction::Delete, existing[i]});
    else
      after.push_back(&existing[i]);
  }
  for (const auto& c : changes)
    if (c.action != ChangeAction::Delete) after.push_back(&c.recordSet);
  if (auto r = checkCNAMEs(after, apex); !r) return std::unexpected(r.error());
  return changes;
}

}  // namespace emulator
