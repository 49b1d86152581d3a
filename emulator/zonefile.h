// BIND master-file parsing and writing, and the import planner, on plain records.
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

// Names are fully qualified, lower-case and without the trailing dot.
struct RecordSet {
  std::string name;
  std::string type;
  int32_t ttl = 0;
  std::vector<RecordValue> records;
};

struct ParsedZone {
  std::vector<RecordSet> recordSets;  // in the order of first appearance
  std::vector<std::string> warnings;
};

// A record-set name as the API stores it: fully qualified, without the trailing dot. A name
// without trailing dot that does not already end in the zone is taken as relative to it; an
// absolute name outside the zone is an error.
util::Result<std::string> qualifyName(std::string_view name, std::string_view zone);

// The record types the platform serves.
bool isSupportedType(std::string_view type);

// Parses zone text for the zone `origin` (e.g. "example.com"). The apex SOA and the apex NS
// records are the platform's own and are left out; apex NS records that differ from
// `nameservers` draw a warning.
util::Result<ParsedZone> parseZoneFile(std::string_view text, std::string_view origin,
                                       const std::vector<std::string>& nameservers);

// A zone file holding the SOA, the apex NS records and every enabled value; disabled values
// are written as comments because the format has no way to mark them.
std::string writeZoneFile(std::string_view origin, const std::vector<std::string>& nameservers,
                          const std::vector<RecordSet>& recordSets);

// The form in which two contents of the same type compare equal (names absolute, lower case).
std::string canonicalContent(std::string_view type, std::string_view content);

enum class ImportMode { Unspecified = 0, Merge = 1, Replace = 2, Prune = 3 };
enum class ChangeAction { Unspecified = 0, Create = 1, Update = 2, Delete = 3, Unchanged = 4 };

struct Change {
  ChangeAction action = ChangeAction::Unspecified;
  RecordSet recordSet;  // the set as it is after the change (as it was, for a deletion)
};

// Plans an import: merge adds the file's values to existing sets, replace makes the file's sets
// exact, prune also deletes sets the file does not mention. Sets in the file come first, in
// file order, then deletions in the order of `existing`.
std::vector<Change> planImport(const std::vector<RecordSet>& existing,
                               const std::vector<RecordSet>& incoming, ImportMode mode);

}  // namespace emulator
