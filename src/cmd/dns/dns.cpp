#include "cmd/dns/dns.h"

#include <libpsl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>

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
  auto projectID = requireProject(ctx);
  if (!projectID) return std::unexpected(projectID.error());
  ZoneTarget target{*projectID, ""};
  if (zoneName != nullptr) {
    auto zoneID = zoneIDByName(ctx, target.projectID, *zoneName);
    if (!zoneID) return std::unexpected(zoneID.error());
    target.zoneID = *zoneID;
  }
  return target;
}

namespace {

// Unicode lower-casing; text that is not UTF-8 keeps its other bytes and is refused
// later, when the lookup request cannot be encoded.
std::string lowerCase(std::string_view text) {
  std::string input(text);
  char* lowered = nullptr;
  if (psl_str_to_utf8lower(input.c_str(), "utf-8", nullptr, &lowered) == PSL_SUCCESS) {
    std::unique_ptr<char, decltype(&psl_free_string)> owned(lowered, psl_free_string);
    return owned.get();
  }
  for (char& c : input) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return input;
}

}  // namespace

std::optional<std::string> zoneNameForRecord(std::string_view recordName) {
  std::string name = lowerCase(recordName);
  if (name.ends_with('.')) name.pop_back();
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string::npos) {
    return std::nullopt;
  }
  // The built-in list applies the implicit "*" rule: an unknown top-level label is a
  // public suffix of one label.
  const char* registrable = psl_registrable_domain(psl_builtin(), name.c_str());
  if (registrable == nullptr) return std::nullopt;
  return std::string(registrable);
}

std::string joinValues(const google::protobuf::RepeatedPtrField<v1::DnsRecordValue>& values) {
  std::string joined;
  for (const auto& value : values) {
    if (!joined.empty()) joined += ", ";
    joined += value.content();
    if (value.disabled()) joined += " (disabled)";
  }
  return joined;
}

void printNSLines(std::ostream& out, const google::protobuf::RepeatedPtrField<std::string>& hosts) {
  if (hosts.empty()) {
    out << "  (none)\n";
    return;
  }
  for (std::string_view host : hosts) {
    if (host.ends_with('.')) host.remove_suffix(1);
    out << "  " << util::safeText(host) << '\n';
  }
}

std::expected<v1::ImportMode, std::string> parseImportMode(const std::string& text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  std::string mode;
  if (auto begin = text.find_first_not_of(kSpace); begin != std::string::npos) {
    mode = text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
  }
  for (char& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode.empty() || mode == "merge") return v1::IMPORT_MODE_MERGE;
  if (mode == "replace") return v1::IMPORT_MODE_REPLACE;
  if (mode == "prune") return v1::IMPORT_MODE_PRUNE;
  return std::unexpected("invalid mode " + util::goQuote(text) +
                         ": must be merge, replace or prune");
}

}  // namespace cmd
