// BIND master files: reading (with the directives) and writing, on plain records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace emulator {

struct RecordValue {
  std::string content;
  bool disabled = false;
};

// Names are fully qualified, lower-case and without the trailing dot, in presentation form
// (a dot inside a label is written "\.", other unusual bytes "\DDD"). Contents are in the
// stored form of `normalizeContent`.
struct RecordSet {
  std::string name;
  std::string type;
  int32_t ttl = 0;
  std::vector<RecordValue> records;
  int line = 0;  // where the set first appears in a zone file; 0 when it does not come from one
};

// The key of a record set within a zone: its name and type.
std::string setKey(std::string_view name, std::string_view type);

struct ParsedZone {
  std::vector<RecordSet> recordSets;  // in the order of first appearance
  std::vector<std::string> warnings;
};

// A record-set name as the API stores it: fully qualified, without the trailing dot. A name
// without trailing dot that does not already end in the zone is taken as relative to it; an
// absolute name outside the zone, an empty label, a label over 63 octets and a name over 255
// octets are errors.
util::Result<std::string> qualifyName(std::string_view name, std::string_view zone);

// Parses zone text for the zone `origin` (e.g. "example.com"). The apex SOA and the apex NS
// records are the platform's own and are left out; apex NS records that differ from
// `nameservers` draw a warning. Errors name the line.
util::Result<ParsedZone> parseZoneFile(std::string_view text, std::string_view origin,
                                       const std::vector<std::string>& nameservers);

// A zone file holding the SOA, the apex NS records and every enabled value; disabled values
// are written as comments because the format has no way to mark them.
std::string writeZoneFile(std::string_view origin, const std::vector<std::string>& nameservers,
                          const std::vector<RecordSet>& recordSets);

}  // namespace emulator
