/*
 * Checks request fields against the schema's string rules and collects each failure as a text
 * line. A Rule indexes a table entry that holds an id, a message, an optional whole-value pattern
 * and length bounds counted in code points. satisfies applies the length bounds first and then the
 * precompiled pattern, if there is one. Each Violations method tests one condition and, when it
 * fails, appends a " - field: message [id]" line through add; text joins those lines under a
 * header. Patterns passed ad hoc to pattern are compiled on first use and cached under a mutex.
 */
#include "rules.h"

#include <re2/re2.h>

#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace emulator {
namespace {

// A null pattern means only the length bounds apply; bounds of 0 and SIZE_MAX put no limit on
// length.
struct RuleDef {
  const char* id;
  const char* message;
  const char* pattern;  // the whole value must match
  size_t minLen;
  size_t maxLen;
};

// Relies on the enumerators starting at 0, having no gaps and ending with DnsRecordName.
constexpr size_t kRules = static_cast<size_t>(Rule::DnsRecordName) + 1;

// The schema's patterns, in RE2 syntax as its validator reads them.
const RuleDef& def(Rule rule) {
  // Entries must stay in the enum's order, because def indexes this array by the enum's value.
  static const RuleDef defs[] = {
      {"string.resource_name",
       "must be 1-63 lowercase alphanumeric characters or hyphens, starting with a letter",
       "[a-z]([a-z0-9\\-]{0,61}[a-z0-9])?", 0, SIZE_MAX},
      {"string.display_name", "must be between 1 and 255 characters", nullptr, 1, 255},
      {"string.project_name",
       "must be 4-30 characters, start with a letter or digit, and contain only letters, digits, "
       "single quotes, hyphens, spaces, or exclamation points",
       "[a-zA-Z0-9][a-zA-Z0-9 !'\\-]{3,29}", 0, SIZE_MAX},
      {"string.user_name", "must be between 1 and 64 characters", nullptr, 1, 64},
      {"string.org_id", "must be a valid organization ID (e.g. org-01kmyy47ynabkw0vq7bekg4e27)",
       "org-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.proj_id", "must be a valid project ID (e.g. proj-01kmyy3t719crcnrrvk1mgyjd0)",
       "proj-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.user_id", "must be a valid user ID (e.g. user-01kmyy47ynabkw0vq7bekg4e27)",
       "user-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.vke_id",
       "must be a valid kubernetes cluster ID (e.g. vke-01kmyy6sa907hea39v890xc7yd)",
       "vke-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.s3user_id",
       "must be a valid object storage user ID (e.g. s3user-01kmyy4apq8h8ysq42b1sqnrkc)",
       "s3user-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.s3key_id",
       "must be a valid object storage access key ID (e.g. s3key-01kmyy4apq8h8ysq42b1sqnrkc)",
       "s3key-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.s3bucket_id",
       "must be a valid object storage bucket ID (e.g. s3bucket-01kmyy4apq8h8ysq42b1sqnrkc)",
       "s3bucket-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.s3bucket_name",
       "must be 3-63 lowercase alphanumeric characters or hyphens, starting and ending with "
       "alphanumeric",
       "[a-z0-9]([a-z0-9\\-]*[a-z0-9])?", 3, 63},
      {"string.dnszone_id", "must be a valid DNS zone ID (e.g. dnszone-01kmyy4apq8h8ysq42b1sqnrkc)",
       "dnszone-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.dnsrecord_id",
       "must be a valid DNS record ID (e.g. dnsrecord-01kmyy4apq8h8ysq42b1sqnrkc)",
       "dnsrecord-[0-9a-z]{26}", 0, SIZE_MAX},
      {"string.dns_zone_name", "must be a valid lowercase domain name (e.g. example.com)",
       "([a-z0-9]([a-z0-9\\-]{0,61}[a-z0-9])?\\.)+[a-z]{2,}", 1, 253},
      {"string.dns_record_name", "must be a valid record name, 1-253 characters",
       "[a-z0-9_*]([a-z0-9\\-_.]{0,251}[a-z0-9_.])?", 1, 253},
  };
  // Adding an enumerator without a table entry, or a table entry without an enumerator, fails to
  // compile here.
  static_assert(std::size(defs) == kRules);
  return defs[static_cast<int>(rule)];
}

// FullMatch anchors at both ends, so the table's patterns need no ^ or $.
bool fullMatch(std::string_view value, const re2::RE2& pattern) {
  return re2::RE2::FullMatch(re2::StringPiece(value.data(), value.size()), pattern);
}

// Patterns are compiled once and shared: matching with a compiled RE2 is thread-safe.
const re2::RE2& compiled(const std::string& pattern) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<re2::RE2>> cache;
  std::lock_guard lock(mutex);
  auto& re = cache[pattern];
  if (!re) re = std::make_unique<re2::RE2>(pattern);
  return *re;
}

// Built once by a thread-safe static initializer. Slot r holds rule r's compiled pattern, or null
// for length-only rules.
const re2::RE2* ruleRegex(Rule rule) {
  static const auto regexes = [] {
    std::vector<std::unique_ptr<re2::RE2>> out;
    for (size_t r = 0; r < kRules; ++r) {
      const char* pattern = def(static_cast<Rule>(r)).pattern;
      out.push_back(pattern != nullptr ? std::make_unique<re2::RE2>(pattern) : nullptr);
    }
    return out;
  }();
  return regexes[static_cast<size_t>(rule)].get();
}

}  // namespace

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is C3 A9
// and counts as 1, so "café" has length 4.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Length fails before the pattern is tried. For example, the bucket name "ab" is refused by minLen
// 3 even though it matches the pattern.
bool satisfies(Rule rule, std::string_view value) {
  const RuleDef& d = def(rule);
  size_t len = codePoints(value);
  if (len < d.minLen || len > d.maxLen) return false;
  const re2::RE2* re = ruleRegex(rule);
  return re == nullptr || fullMatch(value, *re);
}

// An empty field, as message passes, drops the "field: " prefix.
void Violations::add(std::string_view field, std::string_view message, std::string_view id) {
  std::string line = " - ";
  if (!field.empty()) line += std::string(field) + ": ";
  lines_.push_back(line + std::string(message) + " [" + std::string(id) + "]");
}

void Violations::check(std::string_view field, std::string_view value, Rule rule) {
  if (!satisfies(rule, value)) add(field, def(rule).message, def(rule).id);
}

void Violations::checkIfSet(std::string_view field, std::string_view value, Rule rule) {
  if (!value.empty()) check(field, value, rule);
}

void Violations::minLen(std::string_view field, std::string_view value, size_t min) {
  if (codePoints(value) < min)
    add(field, "value length must be at least " + std::to_string(min) + " characters",
        "string.min_len");
}

// A value below min is reported with minLen's message and the id "string.min_len".
void Violations::lenRange(std::string_view field, std::string_view value, size_t min, size_t max) {
  minLen(field, value, min);
  if (codePoints(value) > max)
    add(field, "value length must be at most " + std::to_string(max) + " characters",
        "string.max_len");
}

// The pattern is shown wrapped in ^ and $, which matches whole-value matching.
void Violations::pattern(std::string_view field, std::string_view value, std::string_view regex) {
  if (!fullMatch(value, compiled(std::string(regex))))
    add(field, "value does not match regex pattern `^" + std::string(regex) + "$`",
        "string.pattern");
}

// Returns on the first match, so the list is complete only when it goes into a violation. An empty
// allowed list always adds a violation ending in "[]".
void Violations::oneOf(std::string_view field, std::string_view value,
                       std::initializer_list<std::string_view> allowed) {
  std::string list;
  for (auto a : allowed) {
    if (a == value) return;
    list += (list.empty() ? "" : ", ") + std::string(a);
  }
  add(field, "value must be in list [" + list + "]", "string.in");
}

// The id stays "int32.gte_lte" whatever the bounds are.
void Violations::range(std::string_view field, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max)
    add(field,
        "value must be greater than or equal to " + std::to_string(min) +
            " and less than or equal to " + std::to_string(max),
        "int32.gte_lte");
}

// The domain must be one or more dot-separated labels of up to 63 characters that start and end
// alphanumeric; a dot is not required, so "a@b" passes.
void Violations::emailIfSet(std::string_view field, std::string_view value) {
  static const re2::RE2 kEmail(
      "[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~\\-]+@[a-zA-Z0-9]([a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?"
      "(\\.[a-zA-Z0-9]([a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])?)*");
  if (!value.empty() && !fullMatch(value, kEmail))
    add(field, "value must be a valid email address", "string.email");
}

void Violations::definedEnum(std::string_view field, bool defined) {
  if (!defined) add(field, "value must be one of the defined enum values", "enum.defined_only");
}

void Violations::minItems(std::string_view field, size_t count, size_t min) {
  if (count < min)
    add(field, "value must contain at least " + std::to_string(min) + " item(s)",
        "repeated.min_items");
}

void Violations::required(std::string_view field, bool present) {
  if (!present) add(field, "value is required", "required");
}

void Violations::message(bool holds, std::string_view id, std::string_view text) {
  if (!holds) add("", text, id);
}

// One violation gives "validation error:\n - name: value is required [required]".
std::string Violations::text() const {
  std::string out = "validation error:";
  for (const auto& l : lines_) out += "\n" + l;
  return out;
}

}  // namespace emulator
