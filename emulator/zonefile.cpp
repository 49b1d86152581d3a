#include "zonefile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace emulator {
namespace {

constexpr int32_t kDefaultTTL = 3600;
constexpr int64_t kMaxTTL = 604800;

struct Token {
  std::string text;
  bool quoted = false;
};

// One entry of the file: a directive or a record, possibly spanning lines in parentheses.
struct Entry {
  std::vector<Token> tokens;
  bool ownerOmitted = false;  // the entry starts with white space
  int line = 0;
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

util::Result<std::vector<Entry>> tokenize(std::string_view text) {
  std::vector<Entry> entries;
  Entry current;
  int line = 1;
  int parens = 0;
  int parenLine = 0;  // where the open parenthesis was, for the error
  size_t i = 0;
  bool atLineStart = true;
  auto finish = [&] {
    if (!current.tokens.empty()) entries.push_back(std::move(current));
    current = Entry{};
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
      if (parens == 0) return util::fail("line " + std::to_string(line) + ": unbalanced \")\"");
      --parens;
      ++i;
      continue;
    }
    Token token;
    token.quoted = (c == '"');
    if (token.quoted) ++i;
    int startLine = line;
    while (i < text.size()) {
      char d = text[i];
      if (token.quoted ? d == '"'
                       : (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == ';' || d == '(' ||
                          d == ')' || d == '"'))
        break;
      if (d == '\n') ++line;
      if (d == '\\' && i + 1 < text.size()) {
        // \DDD is a byte in decimal, \X the character X itself.
        if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
          int v = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
          if (v > 255) return util::fail("line " + std::to_string(line) + ": bad escape");
          token.text += static_cast<char>(v);
          i += 4;
        } else {
          token.text += text[i + 1];
          i += 2;
        }
        continue;
      }
      token.text += d;
      ++i;
    }
    if (token.quoted) {
      if (i >= text.size())
        return util::fail("line " + std::to_string(startLine) + ": unterminated quoted string");
      ++i;  // closing quote
    }
    current.tokens.push_back(std::move(token));
  }
  if (parens != 0) return util::fail("line " + std::to_string(parenLine) + ": unbalanced \"(\"");
  finish();
  return entries;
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

// An owner or target name made absolute (no trailing dot) and lower-cased. With an empty
// origin every name counts as absolute.
std::string resolveName(std::string_view name, std::string_view origin) {
  if (name == "@") return std::string(origin);
  if (!name.empty() && name.back() == '.') return lower(name.substr(0, name.size() - 1));
  if (origin.empty()) return lower(name);
  return lower(name) + "." + std::string(origin);
}

bool inZone(std::string_view name, std::string_view origin) {
  return name == origin || (name.size() > origin.size() + 1 && name.ends_with(origin) &&
                            name[name.size() - origin.size() - 1] == '.');
}

std::string quoteCharacterString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03u", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The content of one value from its presentation tokens.
util::Result<std::string> parseRdata(std::string_view type, const std::vector<Token>& rd,
                                     std::string_view origin) {
  auto count = [&](size_t n) -> util::Result<void> {
    if (rd.size() != n)
      return util::fail(std::string(type) + " record needs " + std::to_string(n) + " field" +
                        (n == 1 ? "" : "s") + ", got " + std::to_string(rd.size()));
    return {};
  };
  auto target = [&](const Token& t) {
    std::string n = resolveName(t.text, origin);
    return n.empty() ? std::string(".") : n + ".";
  };
  auto number = [&](const Token& t, long max, const char* what) -> util::Result<std::string> {
    auto n = parseUint(t.text, max);
    if (!n)
      return util::fail("invalid " + std::string(what) + " \"" + t.text + "\" in " +
                        std::string(type) + " record");
    return std::to_string(*n);
  };
  if (type == "A" || type == "AAAA") {
    if (auto r = count(1); !r) return std::unexpected(r.error());
    int family = type == "A" ? AF_INET : AF_INET6;
    std::array<unsigned char, 16> buf{};
    if (inet_pton(family, rd[0].text.c_str(), buf.data()) != 1)
      return util::fail("invalid " + std::string(type == "A" ? "IPv4" : "IPv6") + " address \"" +
                        rd[0].text + "\"");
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
    if (!pref) return pref;
    return *pref + " " + target(rd[1]);
  }
  if (type == "SRV") {
    if (auto r = count(4); !r) return std::unexpected(r.error());
    std::string out;
    for (size_t k = 0; k < 3; ++k) {
      auto n = number(rd[k], 65535, k == 0 ? "priority" : k == 1 ? "weight" : "port");
      if (!n) return n;
      out += *n + " ";
    }
    return out + target(rd[3]);
  }
  if (type == "CAA") {
    if (auto r = count(3); !r) return std::unexpected(r.error());
    auto flags = number(rd[0], 255, "flags");
    if (!flags) return flags;
    std::string tag = lower(rd[1].text);
    if (tag.empty() ||
        !std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
      return util::fail("invalid CAA tag \"" + rd[1].text + "\"");
    return *flags + " " + tag + " " + quoteCharacterString(rd[2].text);
  }
  if (type == "TXT") {
    if (rd.empty()) return util::fail("TXT record needs at least one string");
    std::string out;
    for (const Token& t : rd) out += t.text;
    return out;
  }
  return util::fail("unsupported record type " + std::string(type));
}

std::string ownerText(std::string_view name, std::string_view origin) {
  if (name == origin) return "@";
  if (inZone(name, origin)) return std::string(name.substr(0, name.size() - origin.size() - 1));
  return std::string(name) + ".";
}

std::string presentation(std::string_view type, std::string_view content) {
  if (type != "TXT") return canonicalContent(type, content);
  // Character strings hold at most 255 bytes; longer texts are split into several.
  std::string out;
  for (size_t pos = 0; pos == 0 || pos < content.size(); pos += 255) {
    if (!out.empty()) out += ' ';
    out += quoteCharacterString(content.substr(pos, 255));
  }
  return out;
}

std::string setKey(const RecordSet& s) { return s.name + '\0' + s.type; }

}  // namespace

util::Result<std::string> qualifyName(std::string_view name, std::string_view zone) {
  bool absolute = name.ends_with('.');
  std::string n = lower(absolute ? name.substr(0, name.size() - 1) : name);
  if (inZone(n, zone)) return n;
  if (absolute) return util::fail("name " + n + " is not within the zone " + std::string(zone));
  return n + "." + std::string(zone);
}

bool isSupportedType(std::string_view type) {
  static const std::set<std::string_view> types = {"A",   "AAAA", "CNAME", "MX",
                                                   "TXT", "NS",   "SRV",   "CAA"};
  return types.contains(type);
}

std::string canonicalContent(std::string_view type, std::string_view content) {
  if (type == "TXT") return std::string(content);
  auto entries = tokenize(content);
  if (!entries || entries->size() != 1) return std::string(content);
  auto parsed = parseRdata(type, entries->front().tokens, "");
  return parsed ? *parsed : std::string(content);
}

util::Result<ParsedZone> parseZoneFile(std::string_view text, std::string_view zoneName,
                                       const std::vector<std::string>& nameservers) {
  auto entries = tokenize(text);
  if (!entries) return std::unexpected(entries.error());

  ParsedZone zone;
  std::map<std::string, size_t> index;
  std::string origin = lower(zoneName);
  std::optional<int32_t> defaultTTL;
  std::optional<int32_t> lastTTL;
  std::string lastOwner;
  std::set<std::string> apexNS;

  for (const Entry& e : *entries) {
    std::string where = "line " + std::to_string(e.line) + ": ";
    auto failAt = [&](const std::string& why) { return util::fail(where + why); };
    const std::vector<Token>& t = e.tokens;
    if (!e.ownerOmitted && !t[0].quoted && t[0].text.starts_with('$')) {
      std::string directive = upper(t[0].text);
      if (directive == "$ORIGIN") {
        if (t.size() != 2) return failAt("$ORIGIN needs one name");
        origin = resolveName(t[1].text, origin);
      } else if (directive == "$TTL") {
        auto ttl = t.size() == 2 ? parseTTL(t[1].text) : std::nullopt;
        if (!ttl) return failAt("$TTL needs one time value");
        defaultTTL = static_cast<int32_t>(*ttl);
      } else if (directive == "$INCLUDE") {
        // The text comes from the caller; it must not make the service read files.
        return failAt("$INCLUDE is not supported");
      } else {
        return failAt("unknown directive " + t[0].text);
      }
      continue;
    }

    size_t i = 0;
    std::string owner;
    if (e.ownerOmitted) {
      if (lastOwner.empty()) return failAt("record without owner name");
      owner = lastOwner;
    } else {
      owner = resolveName(t[0].text, origin);
      i = 1;
    }
    lastOwner = owner;
    std::optional<int64_t> ttl;
    bool classSeen = false;
    for (int k = 0; k < 2 && i < t.size(); ++k) {
      std::string word = upper(t[i].text);
      if (!ttl && !t[i].quoted && std::isdigit(static_cast<unsigned char>(word[0]))) {
        ttl = parseTTL(word);
        if (!ttl) return failAt("invalid TTL \"" + t[i].text + "\"");
        ++i;
      } else if (!classSeen && (word == "IN" || word == "CH" || word == "HS")) {
        if (word != "IN") return failAt("class " + word + " is not supported");
        classSeen = true;
        ++i;
      }
    }
    if (i >= t.size()) return failAt("record without type");
    std::string type = upper(t[i].text);
    std::vector<Token> rdata(t.begin() + static_cast<long>(i) + 1, t.end());

    if (ttl && *ttl > kMaxTTL)
      return failAt("TTL " + std::to_string(*ttl) + " is out of range 0 to 604800");
    int32_t effectiveTTL =
        ttl ? static_cast<int32_t>(*ttl) : defaultTTL.value_or(lastTTL.value_or(kDefaultTTL));
    if (effectiveTTL > kMaxTTL)
      return failAt("TTL " + std::to_string(effectiveTTL) + " is out of range 0 to 604800");
    lastTTL = effectiveTTL;

    if (!inZone(owner, zoneName)) {
      zone.warnings.push_back(where + owner + " is outside the zone " + std::string(zoneName) +
                              "; skipped");
      continue;
    }
    if (type == "SOA") {
      if (owner != zoneName) zone.warnings.push_back(where + "SOA below the apex skipped");
      continue;
    }
    if (!isSupportedType(type)) {
      zone.warnings.push_back(where + "record type " + type + " is not supported; skipped");
      continue;
    }
    auto content = parseRdata(type, rdata, origin);
    if (!content) return failAt(content.error().message);
    if (type == "NS" && owner == zoneName) {
      apexNS.insert(*content);
      continue;
    }

    auto [it, fresh] = index.try_emplace(owner + '\0' + type, zone.recordSets.size());
    if (fresh) {
      zone.recordSets.push_back(RecordSet{owner, type, effectiveTTL, {}});
    } else if (zone.recordSets[it->second].ttl != effectiveTTL) {
      zone.warnings.push_back(where + "TTL of " + owner + " " + type + " differs; using " +
                              std::to_string(zone.recordSets[it->second].ttl));
    }
    auto& values = zone.recordSets[it->second].records;
    if (std::none_of(values.begin(), values.end(),
                     [&](const RecordValue& v) { return v.content == *content; }))
      values.push_back(RecordValue{*content, false});
  }

  if (!apexNS.empty()) {
    std::set<std::string> assigned;
    for (const auto& ns : nameservers) assigned.insert(canonicalContent("NS", ns));
    if (apexNS != assigned)
      zone.warnings.push_back("apex NS records are managed by the platform; they were ignored");
  }
  return zone;
}

std::string writeZoneFile(std::string_view origin, const std::vector<std::string>& nameservers,
                          const std::vector<RecordSet>& recordSets) {
  std::string o(origin);
  std::string out = "$ORIGIN " + o + ".\n$TTL " + std::to_string(kDefaultTTL) + "\n";
  std::string primary =
      nameservers.empty() ? "ns1." + o + "." : canonicalContent("NS", nameservers[0]);
  out += "@ " + std::to_string(kDefaultTTL) + " IN SOA " + primary + " hostmaster." + o +
         ". 1 7200 3600 1209600 300\n";
  for (const auto& ns : nameservers)
    out += "@ " + std::to_string(kDefaultTTL) + " IN NS " + canonicalContent("NS", ns) + "\n";
  for (const auto& set : recordSets) {
    for (const auto& value : set.records) {
      std::string line = ownerText(set.name, origin) + " " + std::to_string(set.ttl) + " IN " +
                         set.type + " " + presentation(set.type, value.content) + "\n";
      out += value.disabled ? "; disabled: " + line : line;
    }
  }
  return out;
}

std::vector<Change> planImport(const std::vector<RecordSet>& existing,
                               const std::vector<RecordSet>& incoming, ImportMode mode) {
  std::map<std::string, const RecordSet*> current;
  for (const auto& s : existing) current[setKey(s)] = &s;

  auto canonical = [](const RecordSet& s) {
    std::multiset<std::pair<std::string, bool>> out;
    for (const auto& v : s.records) out.emplace(canonicalContent(s.type, v.content), v.disabled);
    return out;
  };
  auto holds = [](const RecordSet& s, const RecordValue& v) {
    std::string want = canonicalContent(s.type, v.content);
    return std::any_of(s.records.begin(), s.records.end(), [&](const RecordValue& r) {
      return canonicalContent(s.type, r.content) == want;
    });
  };

  std::vector<Change> changes;
  std::set<std::string> mentioned;
  for (const auto& in : incoming) {
    mentioned.insert(setKey(in));
    auto found = current.find(setKey(in));
    if (found == current.end()) {
      changes.push_back(Change{ChangeAction::Create, in});
      continue;
    }
    const RecordSet& old = *found->second;
    RecordSet result = old;
    result.ttl = in.ttl;
    if (mode == ImportMode::Replace || mode == ImportMode::Prune) {
      // A zone file cannot express disabled values, so those stay unless the file lists them.
      result.records.clear();
      for (const auto& v : old.records)
        if (v.disabled && !holds(in, v)) result.records.push_back(v);
      result.records.insert(result.records.end(), in.records.begin(), in.records.end());
    } else {
      for (const auto& v : in.records)
        if (!holds(old, v)) result.records.push_back(v);
    }
    bool same = result.ttl == old.ttl && canonical(result) == canonical(old);
    changes.push_back(
        Change{same ? ChangeAction::Unchanged : ChangeAction::Update, same ? old : result});
  }
  if (mode == ImportMode::Prune)
    for (const auto& s : existing)
      if (!mentioned.contains(setKey(s))) changes.push_back(Change{ChangeAction::Delete, s});
  return changes;
}

}  // namespace emulator
