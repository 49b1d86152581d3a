// BIND master-file parsing and writing, record data in its one stored form, and the import
// planner, on plain records.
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

struct ParsedZone {
  std::vector<RecordSet> recordSets;  // in the order of first appearance
  std::vector<std::string> warnings;
};

// A record-set name as the API stores it: fully qualified, without the trailing dot. A name
// without trailing dot that does not already end in the zone is taken as relative to it; an
// absolute name outside the zone, an empty label, a label over 63 octets and a name over 255
// octets are errors.
util::Result<std::string> qualifyName(std::string_view name, std::string_view zone);

// The record types the platform serves.
bool isSupportedType(std::string_view type);

// The stored form of one value of `type` as an API request gives it, or why it is refused.
// Names in it are absolute whether or not they end in a dot. A TXT value that starts with a
// double quote is read as zone files write TXT data (quoted character-strings separated by
// blanks); any other TXT value is one character-string, taken literally. The stored form is
// the zone-file presentation: TXT as quoted strings separated by blanks, names with their
// trailing dot, addresses in their shortest form.
util::Result<std::string> normalizeContent(std::string_view type, std::string_view content);

// Parses zone text for the zone `origin` (e.g. "example.com"). The apex SOA and the apex NS
// records are the platform's own and are left out; apex NS records that differ from
// `nameservers` draw a warning. Errors name the line.
util::Result<ParsedZone> parseZoneFile(std::string_view text, std::string_view origin,
                                       const std::vector<std::string>& nameservers);

// A zone file holding the SOA, the apex NS records and every enabled value; disabled values
// are written as comments because the format has no way to mark them.
std::string writeZoneFile(std::string_view origin, const std::vector<std::string>& nameservers,
                          const std::vector<RecordSet>& recordSets);

// Whether record sets can stand together in the zone `apex`: a CNAME takes one value and no
// other data at its name (the apex always has SOA and NS). The error names the later of two
// clashing sets, with its line when it has one.
util::Result<void> checkCNAMEs(const std::vector<const RecordSet*>& sets, std::string_view apex);

enum class ImportMode { Unspecified = 0, Merge = 1, Replace = 2, Prune = 3 };
enum class ChangeAction { Unspecified = 0, Create = 1, Update = 2, Delete = 3, Unchanged = 4 };

struct Change {
  ChangeAction action = ChangeAction::Unspecified;
  RecordSet recordSet;  // the set as it is after the change (as it was, for a deletion)
};

// Plans an import into the zone `apex`: merge adds the file's values to existing sets, replace
// makes the file's sets exact, prune also deletes sets the file does not mention. Sets in the
// file come first, in file order, then deletions in the order of `existing`. A plan that would
// leave the zone with a CNAME beside other data is refused (checkCNAMEs).
util::Result<std::vector<Change>> planImport(const std::vector<RecordSet>& existing,
                                             std::vector<RecordSet> incoming, ImportMode mode,
                                             std::string_view apex);

}  // namespace emulator
