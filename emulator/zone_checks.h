// What a zone may hold, and the import plan checked against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "zonefile.h"

namespace emulator {

// Why data cannot stand where it is, in the words of every place that checks it.
std::string cnameValues(std::string_view name, size_t count);
std::string cnameAtApex(std::string_view name);
std::string cnameBeside(std::string_view name, std::string_view other);
std::string besideCNAME(std::string_view type, std::string_view name);

// Whether a set of `type` may have the owner `name`: no NS at a wildcard.
util::Result<void> checkOwner(std::string_view name, std::string_view type);

// Whether record sets can stand together in the zone `apex`: each passes checkOwner, and a
// CNAME takes one value and no other data at its name (the apex always has SOA and NS). The
// error names the later of two clashing sets, with its line when it has one.
util::Result<void> checkSets(const std::vector<const RecordSet*>& sets, std::string_view apex);

enum class ImportMode { Unspecified = 0, Merge = 1, Replace = 2, Prune = 3 };
enum class ChangeAction { Unspecified = 0, Create = 1, Update = 2, Delete = 3, Unchanged = 4 };

struct Change {
  ChangeAction action = ChangeAction::Unspecified;
  RecordSet recordSet;  // the set as it is after the change (as it was, for a deletion)
};

// Plans an import into the zone `apex`: merge adds the file's values to existing sets, replace
// makes the file's sets exact, prune also deletes sets the file does not mention. Sets in the
// file come first, in file order, then deletions in the order of `existing`. A plan that would
// leave the zone with a CNAME beside other data is refused (checkSets).
util::Result<std::vector<Change>> planImport(const std::vector<RecordSet>& existing,
                                             std::vector<RecordSet> incoming, ImportMode mode,
                                             std::string_view apex);

}  // namespace emulator
