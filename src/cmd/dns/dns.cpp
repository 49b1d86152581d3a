// The zone lookup of the DNS commands, the zone a record name lies in, and the import mode.
#include "cmd/dns/dns.h"

#include <cctype>

#include "cmd/dns/api.h"
#include "util/text.h"

namespace cmd {

std::expected<std::string, Failure> zoneIDByName(Context& ctx, const std::string& projectID,
                                                 const std::string& name) {
  v1::GetZoneByNameRequest request;
  request.set_project_id(projectID);
  request.set_name(name);
  auto found = apiCall(ctx, request);
  // Any failure of the lookup, not only a missing zone, gets this message; the call's own error is
  // passed along with it.
  if (!found) return fatal("No zone " + util::goQuote(name) + " in this project", found.error());
  return found->zone().id();
}

std::expected<ZoneTarget, Failure> resolveZone(Context& ctx, const std::string* zoneName) {
  // The project comes from Execute; the zone identifier stays empty when no zone name is given.
  ZoneTarget target{ctx.projectID, ""};
  if (zoneName != nullptr) {
    auto zoneID = zoneIDByName(ctx, target.projectID, *zoneName);
    if (!zoneID) return std::unexpected(zoneID.error());
    target.zoneID = *zoneID;
  }
  return target;
}

bool withinZone(std::string_view name, std::string_view zone) {
  // Drops one trailing dot and lower-cases ASCII letters; the cast to unsigned char keeps
  // std::tolower defined for bytes above 127.
  auto canonical = [](std::string_view text) {
    if (text.ends_with('.')) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string n = canonical(name);
  const std::string z = canonical(zone);
  // An empty zone, which is also what "." becomes, contains no name.
  if (z.empty()) return false;
  return n == z || (n.size() > z.size() && n.ends_with(z) && n[n.size() - z.size() - 1] == '.');
}

std::expected<v1::ImportMode, std::string> parseImportMode(const std::string& text) {
  std::string mode(util::trimSpace(text));
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The mode is trimmed and lower-cased first, so " Replace " selects replace, and an empty or
  // blank value defaults to merge.
  if (mode.empty() || mode == "merge") return v1::IMPORT_MODE_MERGE;
  if (mode == "replace") return v1::IMPORT_MODE_REPLACE;
  if (mode == "prune") return v1::IMPORT_MODE_PRUNE;
  // The error quotes the text as typed, before trimming and lower-casing.
  return std::unexpected("invalid mode " + util::goQuote(text) +
                         ": must be merge, replace or prune");
}

}  // namespace cmd
