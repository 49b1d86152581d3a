#include "cmd/dns/dns.h"

#include <dlfcn.h>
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
  ZoneTarget target{ctx.projectID, ""};
  if (zoneName != nullptr) {
    auto zoneID = zoneIDByName(ctx, target.projectID, *zoneName);
    if (!zoneID) return std::unexpected(zoneID.error());
    target.zoneID = *zoneID;
  }
  return target;
}

namespace {

// libpsl, loaded the first time a record name is looked up: the commands that
// look none up start without it and the two libraries it brings.
struct SuffixList {
  decltype(&psl_builtin) builtin;
  decltype(&psl_registrable_domain) registrableDomain;
  decltype(&psl_str_to_utf8lower) toUTF8Lower;
  decltype(&psl_free_string) freeString;
};

util::Result<SuffixList> loadSuffixList() {
  constexpr const char* kLibrary = "libpsl.so.5";
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return util::fail(std::string("cannot load ") + kLibrary + ": " + dlerror());
  SuffixList list{};
  auto bind = [&]<class F>(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
  };
  if (!bind(list.builtin, "psl_builtin") ||
      !bind(list.registrableDomain, "psl_registrable_domain") ||
      !bind(list.toUTF8Lower, "psl_str_to_utf8lower") ||
      !bind(list.freeString, "psl_free_string")) {
    return util::fail(std::string(kLibrary) + " lacks a function: " + dlerror());
  }
  return list;
}

// Unicode lower-casing; text that is not UTF-8 keeps its other bytes and is refused
// later, when the lookup request cannot be encoded.
std::string lowerCase(const SuffixList& psl, std::string_view text) {
  std::string input(text);
  char* lowered = nullptr;
  if (psl.toUTF8Lower(input.c_str(), "utf-8", nullptr, &lowered) == PSL_SUCCESS) {
    std::unique_ptr<char, decltype(psl.freeString)> owned(lowered, psl.freeString);
    return owned.get();
  }
  for (char& c : input) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return input;
}

}  // namespace

util::Result<std::optional<std::string>> zoneNameForRecord(std::string_view recordName) {
  static const util::Result<SuffixList> psl = loadSuffixList();
  if (!psl) return std::unexpected(psl.error());
  std::string name = lowerCase(*psl, recordName);
  if (name.ends_with('.')) name.pop_back();
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string::npos) {
    return std::nullopt;
  }
  // The built-in list applies the implicit "*" rule: an unknown top-level label is a
  // public suffix of one label.
  const char* registrable = psl->registrableDomain(psl->builtin(), name.c_str());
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
