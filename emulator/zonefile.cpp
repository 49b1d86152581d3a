#include "zonefile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "rdata.h"
#include "rules.h"
#include "zone_checks.h"

namespace emulator {

using namespace presentation;

namespace {

constexpr int32_t kDefaultTTL = 3600;
constexpr int64_t kMaxTTL = 604800;
// $GENERATE makes at most this many records per line: enough for any real zone, and a bound
// on what one line can cost.
constexpr int64_t kMaxGenerated = 1000000;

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
    switch (typeKind(h.type)) {
      case TypeKind::Data:
        break;
      case TypeKind::Meta:
        return util::fail("record type " + h.type + " is for queries, not zone data");
      case TypeKind::Unknown:
        return util::fail("unknown record type \"" + std::string(t[i].text) + "\"");
    }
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

  // The TTL rules of BIND: $TTL, else the last TTL given, else (for the SOA) its minimum;
  // none for a record before the SOA that gives none.
  util::Result<std::optional<int64_t>> ttlFor(int line, std::optional<int64_t> given,
                                              const std::string& type, Tokens rdata) {
    if (given) {
      lastTTL_ = given;
      return given;
    }
    if (defaultTTL_) return defaultTTL_;
    if (lastTTL_) return lastTTL_;
    if (type != "SOA") return std::nullopt;
    auto minimum = soaMinimum(rdata);
    if (!minimum) return std::unexpected(minimum.error());
    zone_.warnings.push_back("line " + std::to_string(line) +
                             ": no TTL specified; using SOA MINTTL instead");
    defaultTTL_ = *minimum;
    return defaultTTL_;
  }

  util::Result<void> add(int line, const Labels& owner, std::optional<int64_t> given,
                         const std::string& type, Tokens rdata) {
    auto ttl = ttlFor(line, given, type, rdata);
    if (!ttl) return std::unexpected(ttl.error());
    auto where = [line] { return "line " + std::to_string(line) + ": "; };
    std::string name = nameText(owner);
    if (!inZone(owner, apex_)) {
      zone_.warnings.push_back(where() + name + " is outside the zone " + apexText_ + "; skipped");
      return {};
    }
    // The platform keeps its own SOA: this one's TTL and data go unchecked.
    if (type == "SOA") {
      if (owner != apex_) zone_.warnings.push_back(where() + "SOA below the apex skipped");
      return {};
    }
    if (!isSupportedType(type)) {
      zone_.warnings.push_back(where() + "record type " + type + " is not supported; skipped");
      return {};
    }
    if (auto r = checkOwner(name, type); !r) return r;
    // What is stored must be reachable by name through the record-set methods.
    if (!satisfies(Rule::DnsRecordName, name))
      return util::fail("name \"" + name +
                        "\" is not a valid record name: the API takes letters, digits, \"-\", "
                        "\"_\" and \".\", with \"*\" only as the first character and \"-\" never "
                        "first");
    auto content = parseRdata(type, rdata, origin_);
    if (!content) return std::unexpected(content.error());
    if (!*ttl) return util::fail("no TTL specified; zone rejected");
    if (**ttl > kMaxTTL)
      return util::fail("TTL " + std::to_string(**ttl) + " is out of range 0 to 604800");
    if (type == "NS" && owner == apex_) {
      apexNS_.insert(*content);
      return {};
    }
    if (auto r = fitsAtName(owner == apex_, name, type, *content); !r) return r;
    auto [it, fresh] = index_.try_emplace(setKey(name, type), zone_.recordSets.size());
    if (fresh) {
      zone_.recordSets.push_back(
          RecordSet{std::move(name), type, static_cast<int32_t>(**ttl), {}, line});
    } else if (zone_.recordSets[it->second].ttl != **ttl) {
      zone_.warnings.push_back(where() + "TTL of " + name + " " + type + " differs; using " +
                               std::to_string(zone_.recordSets[it->second].ttl));
    }
    if (isNewValue(it->second, *content))
      zone_.recordSets[it->second].records.push_back(RecordValue{std::move(*content), false});
    return {};
  }

  // Whether a value of `type` can join the data read so far at `name`, checked as it is read,
  // so that a clash is named at its later line and in file order among other faults.
  util::Result<void> fitsAtName(bool atApex, const std::string& name, const std::string& type,
                                const std::string& content) const {
    const auto cname = index_.find(setKey(name, "CNAME"));
    if (type != "CNAME") {
      if (cname != index_.end()) return util::fail(besideCNAME(type, name));
      return {};
    }
    if (atApex) return util::fail(cnameAtApex(name));
    for (std::string_view other : kSupportedTypes)
      if (other != "CNAME" && index_.contains(setKey(name, other)))
        return util::fail(cnameBeside(name, other));
    if (cname != index_.end() && zone_.recordSets[cname->second].records.front().content != content)
      return util::fail(cnameValues(name, 2));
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

std::string setKey(std::string_view name, std::string_view type) {
  std::string key(name);
  key += '\0';
  key += type;
  return key;
}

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

}  // namespace emulator
