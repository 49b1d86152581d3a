// The zone lookup of the DNS commands and their import mode.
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
  if (!found) return fatal("No zone " + util::goQuote(name) + " in this project", found.error());
  return found->zone().id();
}

std::expected<ZoneTarget, Failure> resolveZone(Context& ctx, const std::string* zoneName) {
  ZoneTarget target{ctx.projectID, ""};
  if (zoneName != nullptr) {
    auto zoneID = zoneIDByName(ctx, target.projectID, *zoneName);
    if (!zoneID) return std::unexpected(zoneID.error());
    target.zoneID = *zoneID;
  }
  return target;
}

std::expected<v1::ImportMode, std::string> parseImportMode(const std::string& text) {
  std::string mode(util::trimSpace(text));
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode.empty() || mode == "merge") return v1::IMPORT_MODE_MERGE;
  if (mode == "replace") return v1::IMPORT_MODE_REPLACE;
  if (mode == "prune") return v1::IMPORT_MODE_PRUNE;
  return std::unexpected("invalid mode " + util::goQuote(text) +
                         ": must be merge, replace or prune");
}

}  // namespace cmd
