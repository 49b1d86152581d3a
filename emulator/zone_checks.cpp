/*
 * Checks the rules a zone's record sets must keep, and plans an import against them. The four
 * message builders give the wording that both this file and the zone-file reader use for CNAME
 * clashes. planImport first works out every set as it would stand after the import. It then passes
 * pointers to the resulting zone to checkSets. checkSets fails on the first NS owned by a wildcard
 * or the first CNAME clash it meets.
 */
#include "zone_checks.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace emulator {

std::string cnameValues(std::string_view name, size_t count) {
  return "CNAME " + std::string(name) + " has " + std::to_string(count) +
         " values; a CNAME has exactly one";
}
std::string cnameAtApex(std::string_view name) {
  return "CNAME at the zone apex " + std::string(name) + ", beside its SOA and NS";
}
std::string cnameBeside(std::string_view name, std::string_view other) {
  return "CNAME " + std::string(name) + " beside other data (" + std::string(other) + ")";
}
std::string besideCNAME(std::string_view type, std::string_view name) {
  return std::string(type) + " " + std::string(name) + " beside a CNAME";
}

// Only a leading "*" label counts as a wildcard here: "*" and "*.a" are refused, while "a*.b"
// passes.
util::Result<void> checkOwner(std::string_view name, std::string_view type) {
  // A wildcard cannot delegate: BIND refuses to load such a zone.
  if (type == "NS" && (name == "*" || name.starts_with("*.")))
    return util::fail(std::string(name) + ": invalid NS owner name (wildcard)");
  return {};
}

util::Result<void> checkSets(const std::vector<const RecordSet*>& sets, std::string_view apex) {
  // The first CNAME set and the last other set seen so far at one name.
  struct AtName {
    const RecordSet* cname = nullptr;
    const RecordSet* other = nullptr;
  };
  // Only names that hold a CNAME can clash; most zones have few.
  std::unordered_map<std::string_view, AtName> names;
  // This first pass registers only names that hold a CNAME, so the second pass skips every other
  // name after one lookup.
  for (const RecordSet* s : sets)
    if (s->type == "CNAME") names.try_emplace(s->name);
  auto refuse = [](const RecordSet& at, const RecordSet* other, const std::string& why) {
    const int line = at.line != 0 ? at.line : other != nullptr ? other->line : 0;
    return util::fail((line != 0 ? "line " + std::to_string(line) + ": " : "") + why);
  };
  for (const RecordSet* s : sets) {
    if (auto owner = checkOwner(s->name, s->type); !owner)
      return refuse(*s, nullptr, owner.error().message);
    const bool cname = s->type == "CNAME";
    if (cname && s->records.size() > 1)
      return refuse(*s, nullptr, cnameValues(s->name, s->records.size()));
    if (cname && s->name == apex) return refuse(*s, nullptr, cnameAtApex(s->name));
    auto found = names.find(s->name);
    if (found == names.end()) continue;
    AtName& at = found->second;
    if (cname && at.other != nullptr)
      return refuse(*s, at.other, cnameBeside(s->name, at.other->type));
    if (!cname && at.cname != nullptr) return refuse(*s, at.cname, besideCNAME(s->type, s->name));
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
  // Marks the existing sets that the file names, so that the rest can be kept, or deleted under
  // Prune.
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
    // With no existing sets, the key is not built at all.
    auto found = current.empty() ? current.end() : current.find(setKey(in.name, in.type));
    if (found == current.end()) {
      changes.push_back(Change{ChangeAction::Create, std::move(in)});
      continue;
    }
    mentioned[found->second] = true;
    const RecordSet& old = existing[found->second];
    // The result starts from the stored set, which keeps its disabled flags, and takes the file's
    // TTL and line.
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
      // Merge adds only contents not already held. For example, stored {a, b} and file {b, c} give
      // {a, b, c}.
      const auto held = contents(old);
      for (const auto& v : in.records)
        if (!held.contains(v.content)) result.records.push_back(v);
    }
    // The comparison is order-blind. For example, replacing stored {a, b} with file {b, a} is
    // Unchanged, and the stored order is restored.
    const bool same = result.ttl == old.ttl && sameValues(result, old);
    if (same) result.records = old.records;
    changes.push_back(
        Change{same ? ChangeAction::Unchanged : ChangeAction::Update, std::move(result)});
  }
  // These pointers point into `existing` and `changes`, so `changes` must not grow after this
  // point, or they would dangle.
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
  // The error is rewrapped because the result type differs.
  if (auto r = checkSets(after, apex); !r) return std::unexpected(r.error());
  return changes;
}

}  // namespace emulator
