// The zone a record name belongs to, by the Public Suffix List of libpsl.
#include <dlfcn.h>
#include <libpsl.h>

#include <cctype>
#include <memory>

#include "cmd/dns/dns.h"

namespace cmd {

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

}  // namespace cmd
