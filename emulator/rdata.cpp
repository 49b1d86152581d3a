/*
 * Turns a record's value, given as zone-file fields or as one value line, into the text stored for
 * it, and classifies type names. rdataText reads each supported type from its presentation fields.
 * When the fields use the generic "\#" form, genericData decodes the hex, and fromWire reads the
 * bytes back field by field with WireReader. Both paths produce the same stored shape, for
 * instance MX as "10 mail.example.test.". parseRdata adds the limit on stored characters,
 * normalizeContent accepts a single value line, and soaMinimum extracts the SOA's last field for a
 * default TTL.
 */
#include "rdata.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "rules.h"

namespace emulator {

using namespace presentation;

namespace {

// The wire's 16-bit length of record data, and the longest value the API takes.
constexpr size_t kMaxRdata = 65535;

// Escapes are resolved before measuring, so "\065" counts as one byte toward the limit of 255 that
// one length byte allows.
util::Result<std::string> characterString(const Token& t) {
  auto s = unescape(t.text);
  if (!s) return s;
  if (s->size() > 255)
    return util::fail("character-string of " + std::to_string(s->size()) +
                      " bytes is longer than 255");
  return s;
}

// NS, MX and SRV name hosts: BIND's default name checks take only letters, digits and inner
// hyphens in their labels (the root, "no host", included).
util::Result<std::string> hostTarget(std::string_view type, const Labels& labels) {
  for (const std::string& label : labels) {
    // The root has no labels, so "." passes. Parsed names never hold an empty label, so front and
    // back always exist. A label such as "_sip" fails.
    const bool ldh = std::ranges::all_of(
        label, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
    if (!ldh || label.front() == '-' || label.back() == '-')
      return util::fail("bad name \"" + targetText(labels) + "\" in " + std::string(type) +
                        " record: a host name takes letters, digits and \"-\" inside its labels");
  }
  return targetText(labels);
}

// Record data as the wire holds it, read by its fields.
class WireReader {
 public:
  // Reads forward over a view it does not own. u8 and bytes advance only when they succeed, and
  // any read past the end fails through short_.
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return pos_ == bytes_.size(); }
  // Takes everything left and leaves the reader done.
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
    // Big-endian, so the bytes 0x01 0xF4 read as 500.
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
      // A length byte above 63 is either a compression pointer or invalid, and both are refused.
      if (*len > 63) return util::fail("compressed or malformed name in generic record data");
      auto label = bytes(*len);
      if (!label) return std::unexpected(label.error());
      // Lower-cased as parseName does, so generic and presentation input store the same name.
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
    auto text = type == "CNAME" ? targetText(*name) : hostTarget(type, *name);
    if (!text) return std::unexpected(text.error());
    out += *text;
    return {};
  };
  // Each number is followed by a space, so the next number or the target can be appended directly.
  auto number = [&]() -> util::Result<void> {
    auto n = in.u16();
    if (!n) return std::unexpected(n.error());
    out += std::to_string(*n) + " ";
    return {};
  };
  util::Result<void> read;
  // The data must have the exact address length, and inet_ntop then prints the canonical text.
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
    // Priority, weight and port, stopping at the first failure.
    for (int k = 0; k < 3 && read; ++k) read = number();
    if (read) read = target();
  } else if (type == "TXT") {
    // Empty data is refused, but zero-length strings inside it are kept as "".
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
    // The value has no length byte of its own: it is the rest of the data, taken whole.
    out = std::to_string(*flags) + " " + lower(*tag) + " " + quoteString(in.rest());
  } else {
    return util::fail("unsupported record type " + std::string(type));
  }
  if (!read) return std::unexpected(read.error());
  // Trailing bytes are refused, so MX data with bytes after its name fails instead of being
  // dropped.
  if (!in.done()) return util::fail("generic record data is longer than its type holds");
  return out;
}

// The bytes of generic record data ("\#", the length, then hex in any number of fields).
util::Result<std::string> genericData(Tokens rd) {
  // The length may be at most 65535; a missing or malformed length fails before any hex is read.
  auto length = rd.size() >= 2 ? parseUint(rd[1].text, 65535) : std::nullopt;
  if (!length) return util::fail("generic record data needs \\# and its length");
  std::string hex;
  // Hex fields are concatenated, so "\# 2 0a 0b" and "\# 2 0a0b" give the same two bytes.
  for (size_t k = 2; k < rd.size(); ++k) hex += rd[k].text;
  // The hex must be exactly twice the declared length, so "\# 2 0a" reports that it holds 1 byte.
  if (hex.size() != 2 * static_cast<size_t>(*length))
    return util::fail("generic record data of length " + std::to_string(*length) + " holds " +
                      std::to_string(hex.size() / 2) + " bytes");
  std::string out;
  for (size_t k = 0; k < hex.size(); k += 2) {
    unsigned v = 0;
    // Either case is accepted; a pair such as "0g" fails because parsing stops before its second
    // character.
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

// RFC 3597's "\\# length hex". In TXT, "\\#" without a length is the text "#", as BIND reads it.
bool isGeneric(std::string_view type, Tokens rd) {
  // A quoted "\#" is text, never the generic marker.
  if (rd.empty() || rd[0].quoted || rd[0].text != "\\#") return false;
  // For TXT, "\# 3 616263" is generic data, while "\# hello" stays two strings.
  return type != "TXT" || (rd.size() >= 2 && parseUint(rd[1].text, 65535));
}

// Each type's branch checks its field count first and then parses its fields in order; any type
// not handled fails at the end.
util::Result<std::string> rdataText(std::string_view type, Tokens rd, const Labels& origin) {
  if (isGeneric(type, rd)) {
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
    // CNAME targets may hold any bytes, while NS, MX and SRV targets must be host names.
    return type == "CNAME" ? targetText(*name) : hostTarget(type, *name);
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
    // Parsing and printing again normalizes the address, so "2001:DB8:0::1" is stored as
    // "2001:db8::1".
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
    // Both fields are parsed before either error is returned, and the preference error wins when
    // both fail.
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
    // The tag is lower-cased before the check, and a quoted tag is refused even when it is
    // alphanumeric.
    std::string tag = lower(rd[1].text);
    if (rd[1].quoted || tag.empty() ||
        !std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalnum(c) != 0; }))
      return util::fail("invalid CAA tag \"" + std::string(rd[1].text) + "\"");
    auto value = unescape(rd[2].text);
    if (!value) return value;
    // The wire size is the flags byte, the tag length byte, the tag and the value, so 0 issue
    // "ca.test" takes 2 + 5 + 7 = 14 octets.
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
      // Each string costs its length byte plus its bytes, and the sum must fit 65535 octets.
      octets += 1 + s->size();
      out += (out.empty() ? "" : " ") + quoteString(*s);
    }
    if (auto r = fitsWire(type, octets); !r) return std::unexpected(r.error());
    return out;
  }
  return util::fail("unsupported record type " + std::string(type));
}

}  // namespace

// Upper-cases the word and maps the numbered form of a listed type to its mnemonic: "type15" gives
// "MX" and "TYPE0099" gives "TYPE99". "TYPE70000" stays as written because it does not fit 16
// bits.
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

// The stored form of one value from its presentation fields; names relative to `origin`.
// Bytes outside UTF-8 are stored as four-character escapes, so data that fits the wire can
// still be too long a value for the API.
util::Result<std::string> parseRdata(std::string_view type, Tokens rd, const Labels& origin) {
  auto content = rdataText(type, rd, origin);
  // The limit applies to the stored text's code points, not its bytes; a failed parse is returned
  // unchanged.
  if (content && codePoints(*content) > kMaxRdata)
    return util::fail(std::string(type) + " value of " + std::to_string(codePoints(*content)) +
                      " characters is longer than " + std::to_string(kMaxRdata));
  return content;
}

// The SOA's minimum field, which stands in for a missing default TTL.
util::Result<int64_t> soaMinimum(Tokens rd) {
  if (isGeneric("SOA", rd)) {
    auto data = genericData(rd);
    if (!data) return std::unexpected(data.error());
    // 22 octets is the least SOA data can hold: two one-byte root names and five 32-bit fields.
    // The minimum is the last four bytes, read big-endian.
    if (data->size() < 22) return util::fail("generic SOA data is too short");
    int64_t v = 0;
    for (size_t k = data->size() - 4; k < data->size(); ++k)
      v = v << 8 | static_cast<unsigned char>((*data)[k]);
    return v;
  }
  if (rd.size() != 7)
    return util::fail("SOA record needs 7 fields, got " + std::to_string(rd.size()));
  // The seventh field may use units, as in "1h".
  auto minimum = parseTTL(rd[6].text);
  if (!minimum)
    return util::fail("invalid minimum \"" + std::string(rd[6].text) + "\" in SOA record");
  return *minimum;
}

bool isSupportedType(std::string_view type) {
  // An exact, case-sensitive match.
  return std::ranges::find(kSupportedTypes, type) != kSupportedTypes.end();
}

TypeKind typeKind(std::string_view type) {
  // The mnemonics BIND 9.18 reads in zone files.
  static const std::set<std::string_view> known = {
      "A",     "NS",         "MD",         "MF",       "CNAME",  "SOA",   "MB",       "MG",
      "MR",    "NULL",       "WKS",        "PTR",      "HINFO",  "MINFO", "MX",       "TXT",
      "RP",    "AFSDB",      "X25",        "ISDN",     "RT",     "NSAP",  "NSAP-PTR", "SIG",
      "KEY",   "PX",         "GPOS",       "AAAA",     "LOC",    "NXT",   "EID",      "NIMLOC",
      "SRV",   "ATMA",       "NAPTR",      "KX",       "CERT",   "A6",    "DNAME",    "SINK",
      "APL",   "DS",         "SSHFP",      "IPSECKEY", "RRSIG",  "NSEC",  "DNSKEY",   "DHCID",
      "NSEC3", "NSEC3PARAM", "TLSA",       "SMIMEA",   "HIP",    "NINFO", "RKEY",     "TALINK",
      "CDS",   "CDNSKEY",    "OPENPGPKEY", "CSYNC",    "ZONEMD", "SVCB",  "HTTPS",    "SPF",
      "UINFO", "UID",        "GID",        "UNSPEC",   "NID",    "L32",   "L64",      "LP",
      "EUI48", "EUI64",      "URI",        "CAA",      "AVC",    "DOA",   "AMTRELAY", "RESINFO",
      "TA",    "DLV",        "KEYDATA",    "WALLET"};
  // Types of queries and transfers, which no zone holds.
  static const std::set<std::string_view> meta = {"OPT",  "TKEY",  "TSIG", "IXFR",
                                                  "AXFR", "MAILB", "MAILA"};
  // Meta types are checked first, then the mnemonics, then the numbered form. "TYPE300" is Data,
  // while "TYPE70000" and lower-case names are Unknown.
  if (meta.contains(type)) return TypeKind::Meta;
  if (known.contains(type)) return TypeKind::Data;
  // typeName leaves "TYPEnnn" only for numbers within 16 bits.
  if (type.starts_with("TYPE") && parseUint(type.substr(4), 65535)) return TypeKind::Data;
  return TypeKind::Unknown;
}

util::Result<std::string> normalizeContent(std::string_view type, std::string_view content) {
  // A TXT value that does not start with a quote is one raw string, quoted as is with no escape
  // processing, so its backslashes are kept as bytes.
  if (type == "TXT" && !content.starts_with('"')) {
    if (content.size() > 255)
      return util::fail("TXT character-string of " + std::to_string(content.size()) +
                        " bytes is longer than 255; write longer text as several quoted strings");
    return quoteString(content);
  }
  // Any other value is read as one zone line with an empty origin, so a relative target such as
  // "mail" is stored as "mail.".
  auto entries = tokenize(content);
  if (!entries) return util::fail(entries.error().message);
  // Parentheses let a value span lines, but no entry or several entries fail.
  if (entries->entries.size() != 1) return util::fail("a value is one line of record data");
  return parseRdata(type, entries->entries.front().tokens, {});
}

}  // namespace emulator
