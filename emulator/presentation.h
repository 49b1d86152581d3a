// The presentation format of zone files (RFC 1035, section 5.1): entries and their fields,
// escapes, domain names and numbers, shared by the zone-file reader and the record-data parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace emulator::presentation {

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

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// The entries of a zone text, in order, with their fields.
std::expected<Tokenized, SyntaxError> tokenize(std::string_view text);

// A field with its escapes ("\X", "\DDD") resolved.
util::Result<std::string> unescape(std::string_view raw);

// A character-string in quotes, as BIND writes it, except that valid UTF-8 stays readable:
// bytes that are not part of it, and control characters, become "\DDD", so what is stored
// is always UTF-8.
std::string quoteString(std::string_view s);

// A name in presentation form, without the trailing dot.
std::string nameText(const Labels& labels);
// A name in rdata: absolute, with its trailing dot.
std::string targetText(const Labels& labels);
// Whether the name keeps to the lengths of the wire.
util::Result<void> checkName(const Labels& labels, std::string_view shown);
// Whether the name ends in an unescaped dot.
bool absoluteName(std::string_view raw);
// A name as written, relative to `origin` unless it ends in a dot; "@" is the origin.
util::Result<Labels> parseName(std::string_view raw, const Labels& origin);
bool inZone(const Labels& name, const Labels& zone);

// A TTL as a number of seconds or with units ("1h30m"), at most 2^31 - 1.
std::optional<int64_t> parseTTL(std::string_view s);
std::optional<long> parseUint(std::string_view s, long max);

}  // namespace emulator::presentation
