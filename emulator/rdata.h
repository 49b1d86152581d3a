// Record data of the platform's types, in its one stored form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "presentation.h"
#include "util/error.h"

namespace emulator {

// The record types the platform serves.
inline constexpr std::array<std::string_view, 8> kSupportedTypes = {"A",   "AAAA", "CNAME", "MX",
                                                                    "TXT", "NS",   "SRV",   "CAA"};
bool isSupportedType(std::string_view type);

// The stored form of one value of `type` as an API request gives it, or why it is refused.
// Names in it are absolute whether or not they end in a dot. A TXT value that starts with a
// double quote is read as zone files write TXT data (quoted character-strings separated by
// blanks); any other TXT value is one character-string, taken literally. The stored form is
// the zone-file presentation: TXT as quoted strings separated by blanks, names with their
// trailing dot, addresses in their shortest form.
util::Result<std::string> normalizeContent(std::string_view type, std::string_view content);

// What BIND makes of a type in a zone file: record data, a type of queries only, or no type.
enum class TypeKind { Data, Meta, Unknown };
TypeKind typeKind(std::string_view type);  // type as typeName gives it

// The mnemonic of a type written as a mnemonic or as "TYPEnnn"; other numbers stay "TYPEnnn".
std::string typeName(std::string_view word);

// The stored form of one value from its presentation fields; names relative to `origin`.
util::Result<std::string> parseRdata(std::string_view type, presentation::Tokens rd,
                                     const presentation::Labels& origin);

// The SOA's minimum field, which stands in for a missing default TTL.
util::Result<int64_t> soaMinimum(presentation::Tokens rd);

}  // namespace emulator
