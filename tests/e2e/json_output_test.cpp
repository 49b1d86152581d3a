// `-o json` of the resource commands against the emulator: one document on standard
// output in protobuf's JSON mapping, nothing else there, whatever the command says besides.
#include <regex>

#include "seeded.h"

namespace {

using nlohmann::json;
using testsupport::PtySession;

// One project with a resource of every kind (a zone that is not verified, a cluster in a
// state the schema does not name), and one with nothing in it.
std::string jsonSeed() {
  // example.com is verified, protected and holds a two-value A set. Its second value is given as
  // an object so it can be disabled. fresh.test has only a name, so the output shows its defaults.
  nlohmann::json zones = json::array({
      {{"name", "example.com"},
       {"verified", true},
       {"deletion_protected", true},
       {"record_sets",
        {{{"name", "www"},
          {"type", "A"},
          {"ttl", 300},
          {"records",
           json::array({"192.0.2.10", {{"content", "192.0.2.11"}, {"disabled", true}}})}}}}},
      {{"name", "fresh.test"}},
  });
  // The status of future is the string "42". It is expected back as the number 42, since no enum
  // name exists for it.
  nlohmann::json clusters = json::array({
      {{"name", "prod"}, {"status", "READY"}, {"zone_id", "fra-1"}, {"labels", {{"tier", "gold"}}}},
      {{"name", "future"}, {"status", "42"}},
  });
  nlohmann::json project = {
      {"name", "Json Project"},
      {"description", "For scripts"},
      {"labels", {{"team", "api"}}},
      {"members", {"demo@example.test"}},
      {"zones", zones},
      {"clusters", clusters},
      {"buckets", {{{"name", "assets"}, {"created_by", "demo@example.test"}}}},
      {"storage_users", {{{"name", "backup"}, {"access_keys", {"AKIAEXAMPLE000000001"}}}}}};
  // The empty project has a member and nothing else, so every list in it prints [].
  nlohmann::json empty = {{"name", "Empty Project"}, {"members", {"demo@example.test"}}};
  return json{{"organizations",
               {{{"name", "Json Org"},
                 {"billing_email", "billing@json.test"},
                 {"projects", {project, empty}}}}}}
      .dump();
}

// A string starting with "~" is a regular expression the whole text must match.
bool matches(const std::string& actual, const std::string& expected) {
  // The leading "~" is dropped. regex_match must cover the whole text, so "~.+" accepts any
  // non-empty string and nothing shorter.
  if (expected.starts_with("~")) return std::regex_match(actual, std::regex(expected.substr(1)));
  return actual == expected;
}

// Expected objects name some members of the actual ones; expected arrays give every element.
::testing::AssertionResult contains(const json& actual, const json& expected,
                                    const std::string& where = "") {
  // Objects are checked only on the keys the expected one names, so extra actual keys pass. Arrays
  // must match in length and position. where builds a path such as "/0/records/1/content" for the
  // failure message.
  if (expected.is_object()) {
    if (!actual.is_object()) return ::testing::AssertionFailure() << where << " is no object";
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key))
        return ::testing::AssertionFailure() << where << "/" << key << " missing";
      if (auto r = contains(actual[key], value, where + "/" + key); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      return ::testing::AssertionFailure() << where << " is not an array of " << expected.size();
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      if (auto r = contains(actual[i], expected[i], where + "/" + std::to_string(i)); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // A string that fails matches falls through to plain equality, which then reports both values.
  if (expected.is_string() && actual.is_string() &&
      matches(actual.get<std::string>(), expected.get<std::string>())) {
    return ::testing::AssertionSuccess();
  }
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << where << " is " << actual.dump() << ", not " << expected.dump();
}

// A UTC time in protobuf's JSON form, with optional fractional seconds.
const std::string kTimestamp = R"(~\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)";

class JsonOutput : public e2e::SeededSandbox {
 protected:
  std::string seed() const override { return jsonSeed(); }

  struct Case {
    std::vector<std::string> args;         // "-o json" is added
    json document;                         // null: nothing on standard output
    std::vector<std::string> absent = {};  // JSON pointers to members that must not exist
    std::string err = "";                  // "~" + regular expression, as in matches
    int status = 0;
  };

  // Appends "-o json", then checks status and standard error for every case. A null document
  // requires standard output to be empty.
  void check(const Case& c) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "json"});
    const std::string what = ::testing::PrintToString(args);
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
    EXPECT_TRUE(matches(r.err, c.err)) << what << "\n" << r.err;
    if (c.document.is_null()) {
      EXPECT_EQ(r.out, "") << what;
      return;
    }
    // The whole of standard output is one document and its newline: parse refuses anything
    // else before or after it, and no blank line comes first.
    ASSERT_TRUE(r.out.starts_with(c.document.is_array() ? "[" : "{")) << what << "\n" << r.out;
    ASSERT_TRUE(r.out.ends_with(c.document.is_array() ? "]\n" : "}\n")) << what << "\n" << r.out;
    // With exceptions off, invalid text gives a discarded value instead of throwing, so the
    // assertion can print the output.
    const json document = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << what << "\n" << r.out;
    EXPECT_TRUE(contains(document, c.document)) << what << "\n" << r.out;
    // An unset field must be left out entirely. Even a null member at that pointer fails.
    for (const auto& pointer : c.absent) {
      EXPECT_FALSE(document.contains(json::json_pointer(pointer))) << what << " " << pointer;
    }
  }

  // Maps seeded project names to their identifiers. at throws when a name is missing.
  std::string project() const { return projects.at("Json Project"); }
  std::string emptyProject() const { return projects.at("Empty Project"); }
};

TEST_F(JsonOutput, EveryResourceFamilyPrintsItsDocument) {
  // The identifiers the emulator assigned are read first, so the expected documents can name them.
  auto users = run({"storage", "users", "list", "-o", "json"});
  ASSERT_EQ(users.status, 0) << users.err;
  const std::string backup = json::parse(users.out).at(0).at("id");
  auto orgs = run({"organizations", "list", "-o", "json"});
  ASSERT_EQ(orgs.status, 0) << orgs.err;
  const std::string org = json::parse(orgs.out).at(0).at("id");
  // Two nameservers, each any non-empty text.
  const json nameservers = json::array({"~.+", "~.+"});

  // "/1/verifiedAt" requires the unverified fresh.test to lack that member. The secret access key
  // appears only in the output of key creation.
  const Case cases[] = {
      // Lists, a field left out where it is absent, the empty list as [].
      {{"dns", "zones", "list"},
       {{{"id", "~dnszone-[0-9a-z]{26}"},
         {"projectId", project()},
         {"name", "example.com"},
         {"verifiedAt", kTimestamp},
         {"nameservers", nameservers},
         {"createdAt", kTimestamp},
         {"status", "RESOURCE_STATUS_READY"},
         {"deletionProtected", true}},
        {{"name", "fresh.test"},
         {"deletionProtected", false},
         {"observedNameservers", json::array()}}},
       {"/1/verifiedAt"}},
      {{"dns", "zones", "list", "-p", emptyProject()}, json::array()},
      {{"dns", "records", "list", "example.com"},
       {{{"name", "www.example.com"},
         {"type", "A"},
         {"ttl", 300},
         {"records",
          {{{"content", "192.0.2.10"}, {"disabled", false}},
           {{"content", "192.0.2.11"}, {"disabled", true}}}}}}},
      {{"dns", "records", "get", "www.example.com", "a"},
       {{"name", "www.example.com"}, {"type", "A"}, {"ttl", 300}}},
      {{"kubernetes", "list"},
       {{{"id", "~vke-[0-9a-z]{26}"},
         {"projectId", project()},
         {"name", "prod"},
         {"zoneId", "fra-1"},
         {"status", "RESOURCE_STATUS_READY"},
         {"labels", {{"tier", "gold"}}}},
        // A state this client does not know keeps its number.
        {{"name", "future"}, {"status", 42}}}},
      {{"kubernetes", "describe", "future"}, {{"name", "future"}, {"status", 42}}},
      {{"kubernetes", "list", "-p", emptyProject()}, json::array()},
      {{"storage", "buckets", "list"},
       {{{"name", "assets"}, {"projectId", project()}, {"createdBy", "demo@example.test"}}}},
      {{"storage", "buckets", "list", "-p", emptyProject()}, json::array()},
      {{"storage", "users", "list", "-p", emptyProject()}, json::array()},
      // The secret is never listed or described.
      {{"storage", "keys", "list", "--user-id", backup},
       {{{"objectStorageUserId", backup}, {"accessKeyId", "AKIAEXAMPLE000000001"}}},
       {"/0/secretAccessKey"}},
      {{"storage", "keys", "describe", "AKIAEXAMPLE000000001"},
       {{"id", "~s3key-[0-9a-z]{26}"}, {"accessKeyId", "AKIAEXAMPLE000000001"}},
       {"/secretAccessKey"}},
      {{"projects", "list"},
       {{{"id", project()},
         {"orgId", org},
         {"name", "Json Project"},
         {"description", "For scripts"},
         {"labels", {{"team", "api"}}}},
        {{"id", emptyProject()}, {"description", ""}, {"labels", json::object()}}}},
      {{"projects", "members", "list"}, {{{"email", "demo@example.test"}}}},
      {{"organizations", "list"},
       {{{"id", org}, {"name", "Json Org"}, {"billingEmail", "billing@json.test"}}}},
      // Creations: the new resource; success lines stay on standard error.
      {{"dns", "zones", "create", "new.test"},
       {{"name", "new.test"}, {"deletionProtected", true}, {"nameservers", nameservers}},
       {"/verifiedAt"},
       "~\n✓ Zone new\\.test created \\(dnszone-[0-9a-z]{26}\\)\\.\n"},
      {{"dns", "records", "create", "api.example.com", "AAAA", "2001:db8::1", "--ttl", "60"},
       {{"name", "api.example.com"},
        {"type", "AAAA"},
        {"ttl", 60},
        {"records", {{{"content", "2001:db8::1"}}}}},
       {},
       "\n✓ Record set api.example.com AAAA created.\n"},
      // One value at a time: the set after the change.
      {{"dns", "records", "add-value", "www.example.com", "A", "192.0.2.12"},
       {{"name", "www.example.com"},
        {"records",
         {{{"content", "192.0.2.10"}},
          {{"content", "192.0.2.11"}, {"disabled", true}},
          {{"content", "192.0.2.12"}}}}},
       {},
       "\n✓ Value added to record set www.example.com A.\n"},
      {{"dns", "records", "remove-value", "www.example.com", "A", "192.0.2.10"},
       {{"name", "www.example.com"},
        {"records", {{{"content", "192.0.2.11"}}, {{"content", "192.0.2.12"}}}}},
       {},
       "\n✓ Value removed from record set www.example.com A.\n"},
      {{"storage", "buckets", "create", "logs"},
       {{"name", "logs"}, {"projectId", project()}, {"createdBy", "demo@example.test"}}},
      {{"storage", "users", "create", "deploy"}, {{"name", "deploy"}, {"projectId", project()}}},
      {{"storage", "keys", "create", "--user-id", backup},
       {{"objectStorageUserId", backup},
        {"accessKeyId", "~[A-Z0-9]{20}"},
        {"secretAccessKey", "~.{16,}"}}},
      // Debug lines go to standard error; failures print no document and keep their status.
      {{"organizations", "list", "-v"}, {{{"name", "Json Org"}}}, {}, R"(~(\[DEBUG\] [^\n]*\n)+)"},
      {{"kubernetes", "describe", "nosuch"},
       nullptr,
       {},
       "~\n✗ Error fetching cluster: rpc error: code = NotFound desc = .*\n",
       1},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(JsonOutput, TableStaysTheDefault) {
  auto table = run({"kubernetes", "list", "-o", "table"});
  EXPECT_EQ(table.status, 0);
  // Without -o, the output equals that of an explicit -o table.
  EXPECT_EQ(table.out, run({"kubernetes", "list"}).out);
  // In the table, the unknown state shows as its number.
  EXPECT_NE(table.out.find("│ 42 "), std::string::npos) << table.out;
}

TEST_F(JsonOutput, UnknownFormatIsAFlagErrorListingTheChoices) {
  auto r = run({"dns", "zones", "list", "-o", "yaml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The flag error is reported on standard error with status 1, and nothing goes to standard
  // output.
  EXPECT_TRUE(r.err.starts_with(
      "Error: invalid argument \"yaml\" for \"-o, --output\" flag: must be one of \"table\", "
      "\"json\"\n"))
      << r.err;
}

TEST_F(JsonOutput, AUserWithNothingGetsEmptyArraysAndNoInfoLine) {
  // Signs in as a user the emulator knows who belongs to no organization or project.
  ASSERT_EQ(run({"auth", "logout"}).status, 0);
  emulator->admin("user?email=stranger@example.test");
  ASSERT_EQ(run({"auth", "login"}).status, 0);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"organizations", "list"}, {"projects", "list"}}) {
    // The Case default err "" allows nothing at all on standard error, info line included.
    check({args, json::array()});
  }
}

// The project chooser draws on the terminal; standard output gets the document alone.
TEST_F(JsonOutput, ProjectChoiceNeverReachesStandardOutput) {
  // With no default project, the command has to ask for one.
  ASSERT_EQ(run({"config", "unset", "project"}).status, 0);
  testsupport::RunOptions options;
  options.args = {"kubernetes", "list", "-o", "json"};
  options.env = env;
  // Standard output is kept off the pseudo-terminal, so r.out holds only what the program wrote
  // there, apart from the chooser drawn on the terminal.
  PtySession session(testsupport::binaryPath("rizevev"), options, {.stdoutOnPty = false});
  ASSERT_TRUE(session.waitFor("Select a project:")) << session.output();
  ASSERT_TRUE(session.waitFor("› Json Project")) << session.output();
  // Enter picks the highlighted entry, Json Project.
  session.write("\r");
  auto r = session.wait();
  EXPECT_EQ(r.status, 0) << session.output();
  EXPECT_NE(session.output().find("✓ Default project set to Json Project"), std::string::npos)
      << session.output();
  ASSERT_TRUE(r.out.starts_with("[")) << r.out;
  const json document = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(document.is_array()) << r.out;
  // Json Project holds two clusters, prod and future.
  EXPECT_EQ(document.size(), 2u);
}

}  // namespace
