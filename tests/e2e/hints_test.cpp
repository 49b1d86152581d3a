// The next step after a failure: one "ℹ" line on standard error after the "✗" line,
// where the user can act, and nothing more where no step helps.
#include <regex>

#include "dns.h"

namespace {

// Zone lists are refused, bucket lists rejected as unauthenticated even after a renewal.
class Hints : public e2e::DNS {
 protected:
  // Each comma-separated entry pairs a request message type with the status code the service
  // answers it with. The last two cases below show the "injected failure" text this produces.
  std::string failing() const override {
    return "vesk.api.v1.ListZonesRequest=PermissionDenied,"
           "vesk.api.v1.ListObjectStorageBucketsRequest=Unauthenticated";
  }
  // Finds the first "projectId" value in the raw configuration text with a regular expression and
  // does not parse it as JSON. The pattern needs exactly one space after the colon. If no match is
  // found it returns "", which both tests assert against before they use the value.
  std::string defaultProject() const {
    std::smatch m;
    const std::string config = e2e::slurp(configPath());
    return std::regex_search(config, m, std::regex(R"re("projectId": "([^"]+)")re")) ? m[1].str()
                                                                                     : "";
  }
};

TEST_F(Hints, FollowTheFailureLineOnStandardErrorOnly) {
  const std::string project = defaultProject();
  ASSERT_FALSE(project.empty());
  // It has the same form as the seeded identifiers, but no project has it, so the service answers
  // NotFound for it.
  const std::string missing = "proj-00000000000000000000000000";
  // This is the hint for a missing project that came from the configuration. The --project-id case
  // below keeps the same advice but opens differently.
  const std::string fromConfig =
      "Project " + missing +
      " is the default project, set by 'rizevev config set project'. 'rizevev projects list' "
      "shows the projects you can use, 'rizevev projects select' sets the default.";
  // Each case sets the default project, runs args, and expects status 1, an empty standard output,
  // and on standard error the failure line followed, when a hint is given, by the hint line.
  const struct {
    const char* scenario;
    std::string defaultProject;  // set before the run
    std::vector<std::string> args;
    std::string failure;  // the "✗" line's text
    std::string hint;     // the "ℹ" line's text; empty: none
  } cases[] = {
      {"a protected zone is deleted",
       project,
       {"dns", "zones", "delete", "example.com"},
       "Error deleting zone: rpc error: code = FailedPrecondition desc = zone example.com is "
       "protected from deletion",
       "Zones are protected from deletion unless created with --deletion-protection=false. To "
       "delete this one, first run: rizevev dns zones unprotect example.com"},
      {"an existing record set is created, with a value the shell must see quoted",
       project,
       {"dns", "records", "create", "example.com", "txt", "v=spf1 -all", "it's", "--ttl", "60"},
       "Error creating record set: rpc error: code = AlreadyExists desc = record set "
       "example.com TXT already exists",
       "This record set exists already. To replace its values, run: rizevev dns records update "
       "example.com txt 'v=spf1 -all' 'it'\\''s' --ttl 60"},
      {"the default project does not exist",
       missing,
       {"dns", "records", "list", "example.com"},
       "No zone \"example.com\" in this project: rpc error: code = NotFound desc = project " +
           missing + " not found",
       fromConfig},
      {"the project given with --project-id does not exist",
       project,
       {"storage", "users", "list", "-p", missing},
       "Error fetching object storage users: rpc error: code = NotFound desc = project " + missing +
           " not found",
       "Project " + missing +
           " was given with --project-id. 'rizevev projects list' shows the projects you can "
           "use, 'rizevev projects select' sets the default."},
      {"the zone does not exist: nothing to suggest",
       project,
       {"dns", "zones", "delete", "missing.test"},
       "No zone \"missing.test\" in this project: rpc error: code = NotFound desc = zone "
       "missing.test not found",
       ""},
      {"the service refuses the account",
       project,
       {"dns", "zones", "list", "-o", "json"},
       "Error fetching zones: rpc error: code = PermissionDenied desc = injected failure",
       "This ran as demo@example.test in project " + project +
           " (the default project). For another account use --account or 'rizevev auth login', "
           "for another project --project-id or 'rizevev projects select'."},
      {"the service rejects the renewed session",
       project,
       {"storage", "buckets", "list"},
       "Error fetching buckets: rpc error: code = Unauthenticated desc = injected failure",
       "The platform refused the session. Sign in again with 'rizevev auth login', then repeat "
       "the command."},
  };
  for (const auto& c : cases) {
    // The default is set again on every pass. The third case leaves the missing project as the
    // default, and every later case would otherwise inherit it.
    ASSERT_EQ(rz({"config", "set", "project", c.defaultProject}).status, 0) << c.scenario;
    auto r = rz(c.args);
    EXPECT_EQ(r.status, 1) << c.scenario;
    // Neither failures nor hints ever reach standard output.
    EXPECT_EQ(r.out, "") << c.scenario;
    // Expected text: "\n✗ failure\n", then "\nℹ hint\n" only when the hint is not empty. The
    // zone-not-found case therefore ends right after its failure line. In the quoting case, the
    // hint quotes values again for the shell: "v=spf1 -all" goes in single quotes, and "it's"
    // becomes 'it'\''s', which closes the quote, escapes the apostrophe and reopens.
    EXPECT_EQ(r.err, "\n✗ " + c.failure + "\n" + (c.hint.empty() ? "" : "\nℹ " + c.hint + "\n"))
        << c.scenario;
  }
}

// RIZEVEV_PROJECT_ID stands between --project-id and the default project, and
// auth status and the hints say where the project in effect came from.
TEST_F(Hints, TheProjectInEffectAndWhereItComesFrom) {
  const std::string project = defaultProject();
  ASSERT_FALSE(project.empty());
  const std::string missing = "proj-00000000000000000000000000";
  const std::string other = "proj-11111111111111111111111111";
  // An empty variable means it is unset. An empty from means the default project is in effect, so
  // there is no "Project in effect" line and the listing succeeds.
  const struct {
    const char* scenario;
    std::string variable;  // RIZEVEV_PROJECT_ID; empty: unset
    std::vector<std::string> flag;
    std::string inEffect, from;  // empty: the default project
  } cases[] = {
      {"the default alone", "", {}, "", ""},
      {"the variable before the default", missing, {}, missing, "RIZEVEV_PROJECT_ID"},
      {"the flag before the variable", other, {"-p", missing}, missing, "--project-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    // env is fixture state that every rz run reads, so the variable has to be erased explicitly.
    // Otherwise the previous case's value would carry over.
    if (c.variable.empty()) {
      env.erase("RIZEVEV_PROJECT_ID");
    } else {
      env["RIZEVEV_PROJECT_ID"] = c.variable;
    }
    auto args = std::vector<std::string>{"auth", "status"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    auto status = rz(args);
    EXPECT_EQ(status.status, 0) << status.err;
    // The default project line is always last unless an override is active. In that case one more
    // line follows it, naming the project in effect and its source. In the third case the flag
    // wins over the variable, so missing is reported, not other.
    EXPECT_TRUE(status.out.ends_with(
        "Default project: " + project + "\n" +
        (c.from.empty() ? "" : "Project in effect: " + c.inEffect + " (from " + c.from + ")\n")))
        << status.out;

    args = {"storage", "users", "list"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    auto users = rz(args);
    // With no override, the seeded default project is used and the listing succeeds, so there is
    // no failure to check.
    if (c.from.empty()) {
      EXPECT_EQ(users.status, 0) << users.err;
      continue;
    }
    EXPECT_EQ(users.status, 1);
    // Only the clause naming the source depends on where the project came from. The advice after
    // it is the same as in the hint for --project-id above.
    const std::string source = c.from == "--project-id" ? " was given with --project-id."
                                                        : " was given in RIZEVEV_PROJECT_ID.";
    EXPECT_EQ(users.err,
              "\n✗ Error fetching object storage users: rpc error: code = NotFound "
              "desc = project " +
                  missing + " not found\n\nℹ Project " + missing + source +
                  " 'rizevev projects list' shows the projects you can use, "
                  "'rizevev projects select' sets the default.\n");
  }
}

}  // namespace
