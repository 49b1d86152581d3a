// The request rules of the API schema, checked the way the platform's validator reports them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// The schema's predefined string rules.
enum class Rule {
  ResourceName,
  DisplayName,
  ProjectName,
  UserName,
  OrgID,
  ProjID,
  UserID,
  VkeID,
  S3UserID,
  S3KeyID,
  S3BucketID,
  S3BucketName,
  DnsZoneID,
  DnsRecordID,
  DnsZoneName,
  DnsRecordName,
};

bool satisfies(Rule rule, std::string_view value);

// The length of a string as the schema's rules count it: in code points.
size_t codePoints(std::string_view s);

// Collects the violations of one request; each names the field, the message and the rule id.
class Violations {
 public:
  void check(std::string_view field, std::string_view value, Rule rule);
  // The rule applies only to a non-empty value.
  void checkIfSet(std::string_view field, std::string_view value, Rule rule);
  void minLen(std::string_view field, std::string_view value, size_t min);
  void lenRange(std::string_view field, std::string_view value, size_t min, size_t max);
  void pattern(std::string_view field, std::string_view value, std::string_view regex);
  void oneOf(std::string_view field, std::string_view value,
             std::initializer_list<std::string_view> allowed);
  void range(std::string_view field, int64_t value, int64_t min, int64_t max);
  void emailIfSet(std::string_view field, std::string_view value);
  void definedEnum(std::string_view field, bool defined);
  void minItems(std::string_view field, size_t count, size_t min);
  void required(std::string_view field, bool present);
  // A rule on the whole message, not on one field.
  void message(bool holds, std::string_view id, std::string_view text);

  bool empty() const { return lines_.empty(); }
  // "validation error:" followed by one " - field: message [id]" line per violation.
  std::string text() const;

 private:
  void add(std::string_view field, std::string_view message, std::string_view id);
  std::vector<std::string> lines_;
};

}  // namespace emulator
