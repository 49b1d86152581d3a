/*
 * Tests the field validation rules. satisfies() checks one value against a predefined rule, and a
 * Violations object collects the failures of several checks and renders them as one text. The
 * first test walks each rule through accepted and refused values. The second shows which checks
 * add a line, the order those lines keep, and that empty optional fields pass.
 */
#include "rules.h"

#include <gtest/gtest.h>

namespace emulator {
namespace {

TEST(Rules, PredefinedStringRules) {
  struct Case {
    Rule rule;
    std::string value;
    bool ok;
  };
  // The cases probe the edges of each rule. The ID rules take only lower-case characters after
  // their own prefix and refuse one character short. Zone names need a dot and refuse upper case,
  // a trailing dot and a last label with a digit. Record names allow "*", "_" and a trailing-dot
  // name, but no "-" at either end.
  const Case cases[] = {
      {Rule::VkeID, "vke-01kmyy6sa907hea39v890xc7yd", true},
      {Rule::VkeID, "vke-01KMYY6SA907HEA39V890XC7YD", false},
      {Rule::VkeID, "vke-01kmyy6sa907hea39v890xc7y", false},
      {Rule::VkeID, "proj-01kmyy6sa907hea39v890xc7yd", false},
      {Rule::ProjID, "proj-01kmyy3t719crcnrrvk1mgyjd0", true},
      {Rule::DnsZoneName, "example.com", true},
      {Rule::DnsZoneName, "example.com.", false},
      {Rule::DnsZoneName, "localhost", false},
      {Rule::DnsZoneName, "Example.com", false},
      {Rule::DnsZoneName, "x.c1", false},
      {Rule::DnsRecordName, "www", true},
      {Rule::DnsRecordName, "_dmarc", true},
      {Rule::DnsRecordName, "*", true},
      {Rule::DnsRecordName, "*.www", true},
      {Rule::DnsRecordName, "app.example.com.", true},
      {Rule::DnsRecordName, "-www", false},
      {Rule::DnsRecordName, "www-", false},
      {Rule::DnsRecordName, "Www", false},
      {Rule::ProjectName, "abc", false},
      {Rule::ProjectName, " abcd", false},
      {Rule::ProjectName, "My Team's Project!", true},
      {Rule::DisplayName, std::string(255, 'x'), true},
      {Rule::DisplayName, std::string(256, 'x'), false},
      {Rule::DisplayName, "\xc3\xa9", true},  // one code point, two bytes
      {Rule::S3BucketName, "ab", false},
      {Rule::S3BucketName, "my-bucket", true},
      {Rule::S3BucketName, "my-bucket-", false},
      {Rule::ResourceName, "demo-cluster", true},
      {Rule::ResourceName, "1cluster", false},
  };
  // The rule is printed as its number so that a failing case shows which rule it was.
  for (const auto& c : cases)
    EXPECT_EQ(satisfies(c.rule, c.value), c.ok) << static_cast<int>(c.rule) << " " << c.value;
}

TEST(Rules, ViolationsNameFieldMessageAndRule) {
  // A check adds a line only when the value fails. The empty org_id passes checkIfSet, a ttl of
  // 604800 sits on the bound and passes, and message adds a line only when its condition is false.
  // The lines keep the order of the calls.
  Violations v;
  v.check("project_id", "proj-1", Rule::ProjID);
  v.checkIfSet("org_id", "", Rule::OrgID);
  v.oneOf("type", "mx", {"A", "MX"});
  v.range("ttl", 604801, 0, 604800);
  v.range("ttl", 604800, 0, 604800);
  v.minItems("records", 0, 1);
  v.pattern("access_key_id", "abc", "[A-Z0-9]{20}");
  v.message(false, "create_object_storage_user.name_required",
            "either name or display_name must be set");
  // pattern shows the given regex anchored with ^ and $. Every line ends with its rule id in
  // brackets, and a message line has no field name.
  EXPECT_EQ(v.text(),
            "validation error:\n"
            " - project_id: must be a valid project ID (e.g. proj-01kmyy3t719crcnrrvk1mgyjd0) "
            "[string.proj_id]\n"
            " - type: value must be in list [A, MX] [string.in]\n"
            " - ttl: value must be greater than or equal to 0 and less than or equal to 604800 "
            "[int32.gte_lte]\n"
            " - records: value must contain at least 1 item(s) [repeated.min_items]\n"
            " - access_key_id: value does not match regex pattern `^[A-Z0-9]{20}$` "
            "[string.pattern]\n"
            " - either name or display_name must be set "
            "[create_object_storage_user.name_required]");
  Violations none;
  // emailIfSet skips an empty value and accepts a plus-addressed email, so nothing is collected.
  none.emailIfSet("billing_email", "");
  none.emailIfSet("email", "a.b+c@example.test");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace emulator
