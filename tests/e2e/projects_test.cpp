// Organizations, projects, the project in effect and first-run init against the
// emulator, which pages its lists two entries at a time here.
#include "seeded.h"

namespace {

using e2e::cells;
using e2e::slurp;
using e2e::table;
using nlohmann::json;
using testsupport::PtySession;

// Five projects in two organizations, and an organization the user belongs to
// without any project.
constexpr const char* kTeamSeed = R"({
  "users": [{"email": "demo@example.test", "name": "Demo"}],
  "organizations": [
    {"name": "Acme", "billing_email": "billing@acme.test", "projects": [
      {"name": "Webshop", "description": "Shop front", "members": ["demo@example.test"]},
      {"name": "Datalake", "members": ["demo@example.test", "ann@example.test"]},
      {"name": "Operations", "members": ["demo@example.test"]},
      {"name": "Research", "description": "Café tests", "members": ["demo@example.test"]}]},
    {"name": "Beta", "projects": [{"name": "Beta One", "members": ["demo@example.test"]}]},
    {"name": "Empty Org", "members": ["demo@example.test"]}
  ]
})";

// One organization with one project, so init can take both without showing a chooser.
constexpr const char* kSingleSeed = R"({
  "organizations": [{"name": "Solo", "projects": [
    {"name": "Only", "members": ["demo@example.test"]}]}]
})";

// What the terminal showed, with its line ends as the program wrote them.
std::string screen(const PtySession& session) {
  std::string text = session.output();
  // The terminal writes each line end as "\r\n". Dropping '\r' lets expectations be written with
  // plain "\n".
  std::erase(text, '\r');
  return text;
}

// SeedSandbox is not signed in by itself, so each test calls login first.
class Projects : public e2e::SeedSandbox {
 protected:
  // pageSize is set in the constructor because emulatorArgs reads it when the emulator starts.
  // Five projects then come back as pages of 2, 2 and 1.
  Projects() { pageSize = 2; }
  std::string seed() const override { return kTeamSeed; }

  void login() {
    auto r = run({"auth", "login"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Project name -> identifier, as the service lists them.
  std::map<std::string, std::string> projectIDs() {
    std::map<std::string, std::string> ids;
    auto r = run({"projects", "list"});
    // Columns follow the list's headers: the ID is cell 1 and the Name is cell 3. A name that
    // appeared twice would keep the last ID.
    for (const auto& row : cells(r.out)) ids[row[3]] = row[1];
    return ids;
  }
  std::map<std::string, std::string> organizationIDs() {
    std::map<std::string, std::string> ids;
    for (const auto& row : cells(run({"organizations", "list"}).out)) ids[row[1]] = row[0];
    return ids;
  }
  std::string storedProject() const {
    // An empty string means no default project is stored.
    return json::parse(slurp(configPath())).value("projectId", "");
  }
  PtySession session(const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    // Standard output stays a pipe, so the result's out holds only what the command printed after
    // the choice, while the chooser draws on the terminal.
    return PtySession(testsupport::binaryPath("rizevev"), options, {.stdoutOnPty = false});
  }
};

class SingleProject : public Projects {
 protected:
  std::string seed() const override { return kSingleSeed; }
};

TEST_F(Projects, ListsEveryPageAndMarksOnlyTheConfiguredDefault) {
  login();
  auto ids = projectIDs();
  // Five entries mean all three pages were fetched, not just the first two projects.
  ASSERT_EQ(ids.size(), 5u) << "all three pages of two";
  auto orgs = organizationIDs();
  const std::string acme = orgs["Acme"], beta = orgs["Beta"];
  ASSERT_EQ(run({"config", "set", "project", ids["Datalake"]}).status, 0);

  // Only the row built with marked set gets "●" in the unlabelled first column. Here that is
  // Datalake, the configured default.
  auto row = [&](const std::string& name, const std::string& org, const std::string& description,
                 bool marked = false) {
    return visual::Row{marked ? "●" : "", ids[name], org, name, description};
  };
  const visual::Row headers = {"", "ID", "Org ID", "Name", "Description"};
  const std::string all =
      table(headers, {row("Webshop", acme, "Shop front"), row("Datalake", acme, "", true),
                      row("Operations", acme, ""), row("Research", acme, "Café tests"),
                      row("Beta One", beta, "")});
  // --project-id names another project: the configured default stays the marked one.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"projects", "list"},
                                             {"proj", "list", "extra"},
                                             {"projects", "list", "-p", ids["Webshop"]}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, all) << args.back();
    EXPECT_EQ(r.err, "");
  }

  // Filtering by Beta's ID leaves only its single project.
  auto filtered = run({"projects", "list", "--org-id", beta});
  EXPECT_EQ(filtered.out, table(headers, {row("Beta One", beta, "")}));

  // A default that is not listed marks nothing.
  ASSERT_EQ(run({"config", "set", "project", "proj-gone"}).status, 0);
  // proj-gone matches no listed project, so Beta One's first cell stays empty.
  auto unmarked = cells(run({"projects", "list", "--org-id", beta}).out);
  ASSERT_EQ(unmarked.size(), 1u);
  EXPECT_EQ(unmarked[0][0], "");

  // The error text after "desc = " comes from the service, so only the prefix is checked.
  auto refused = run({"projects", "list", "--org-id", "org-1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with(
      "\n✗ Error fetching projects: rpc error: code = InvalidArgument desc = "))
      << refused.err;
}

TEST_F(Projects, OrganizationsAndMembers) {
  login();
  auto orgs = organizationIDs();
  const std::string expected =
      table({"ID", "Name", "Billing Email"}, {{orgs["Acme"], "Acme", "billing@acme.test"},
                                              {orgs["Beta"], "Beta", ""},
                                              {orgs["Empty Org"], "Empty Org", ""}});
  // All three group names give the same table.
  for (const char* group : {"organizations", "orgs", "org"}) {
    auto r = run({group, "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << group;
  }

  auto ids = projectIDs();
  auto members = run({"projects", "members", "list", "-p", ids["Datalake"]});
  ASSERT_EQ(members.status, 0) << members.err;
  auto rows = cells(members.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "Demo");
  EXPECT_EQ(rows[0][2], "demo@example.test");
  EXPECT_EQ(rows[1][1], "ann");
  EXPECT_EQ(members.out, table({"ID", "Name", "Email"}, {{rows[0][0], "Demo", "demo@example.test"},
                                                         {rows[1][0], "ann", "ann@example.test"}}));

  // A project ID that is well formed but unknown gets NotFound. The extra hint names --project-id
  // because the ID came from that flag.
  auto missing = run({"projects", "members", "list", "-p", "proj-00000000000000000000000000"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "\n✗ Error fetching project members: rpc error: code = NotFound desc = project "
            "proj-00000000000000000000000000 not found\n"
            "\nℹ Project proj-00000000000000000000000000 was given with --project-id. 'rizevev "
            "projects list' shows the projects you can use, 'rizevev projects select' sets the "
            "default.\n");
}

TEST_F(Projects, AUserWithoutProjects) {
  emulator->admin("user?email=stranger@example.test");
  login();
  // Empty lists still succeed with an information line on standard error. Only the project-scoped
  // members command fails, since it has no project to act on.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"organizations", "list"}, 0, "\nℹ No organizations.\n"},
      {{"projects", "list"}, 0, "\nℹ No projects.\n"},
      {{"projects", "select"}, 0, "\nℹ No projects.\n"},
      {{"projects", "members", "list"}, 1, "\n✗ No projects available for your account.\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // With nothing to choose, select stores no default.
  EXPECT_FALSE(json::parse(slurp(configPath())).contains("projectId"));
}

TEST_F(Projects, FirstProjectScopedRunAsksOnceAndRemembers) {
  login();
  auto ids = projectIDs();
  {
    auto first = session({"projects", "members", "list"});
    ASSERT_TRUE(first.waitFor("Select a project:")) << first.output();
    // Beta One is on the last page, so seeing it shows all three pages fed the chooser.
    ASSERT_TRUE(first.waitFor("Beta One (" + ids["Beta One"] + ")")) << "every page is offered";
    first.write("j");
    ASSERT_TRUE(first.waitFor("› Datalake"));
    first.write("\r");
    auto r = first.wait();
    EXPECT_EQ(r.status, 0) << first.output();
    EXPECT_NE(screen(first).find("\n✓ Default project set to Datalake (" + ids["Datalake"] + ")\n"),
              std::string::npos)
        << first.output();
    // After choosing, the command still runs: Datalake has two members, demo and ann.
    EXPECT_EQ(cells(r.out).size(), 2u) << r.out;
  }
  EXPECT_EQ(storedProject(), ids["Datalake"]);

  // Later runs use the stored default without asking.
  auto again = run({"projects", "members", "list"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(cells(again.out).size(), 2u);
}

TEST_F(Projects, ProjectIDFlagNeedsNoDefaultAndChangesNothing) {
  login();
  auto ids = projectIDs();
  const std::string before = slurp(configPath());
  // The project comes from the flag alone. The configuration file is compared byte for byte, so
  // not even a rewrite with the same content would pass.
  auto r = run({"projects", "members", "list", "--project-id", ids["Operations"]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(cells(r.out).size(), 1u);
  EXPECT_EQ(slurp(configPath()), before);
}

TEST_F(Projects, NoTerminalAndNoInputSelectsNothing) {
  login();
  auto ids = projectIDs();
  const std::string before = slurp(configPath());
  // run gives no terminal, so the chooser falls back to a numbered list on standard error. Its
  // "Enter number: " gets no answer, and the command fails with status 1.
  auto r = run({"projects", "members", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n");  // the select list's empty line
  EXPECT_EQ(r.err,
            "\n? Select a project:\n"
            "  [1] Webshop (" +
                ids["Webshop"] +
                ")\n"
                "  [2] Datalake (" +
                ids["Datalake"] +
                ")\n"
                "  [3] Operations (" +
                ids["Operations"] +
                ")\n"
                "  [4] Research (" +
                ids["Research"] +
                ")\n"
                "  [5] Beta One (" +
                ids["Beta One"] +
                ")\n"
                "\nEnter number: \n✗ No project selected.\n");
  EXPECT_EQ(slurp(configPath()), before);
}

// The chooser opens on the stored default, Operations. "q" aborts with status 0 and leaves the
// file untouched. Then one "j" moves to Research, the next project.
TEST_F(Projects, SelectStartsOnTheDefaultAndAbortLeavesTheFile) {
  login();
  auto ids = projectIDs();
  ASSERT_EQ(run({"config", "set", "project", ids["Operations"]}).status, 0);
  const std::string before = slurp(configPath());
  {
    auto aborted = session({"projects", "select"});
    ASSERT_TRUE(aborted.waitFor("› Operations (" + ids["Operations"] + ")")) << aborted.output();
    aborted.write("q");
    auto r = aborted.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(screen(aborted).find("\nℹ Aborted.\n"), std::string::npos) << aborted.output();
  }
  EXPECT_EQ(slurp(configPath()), before);

  auto chosen = session({"projects", "select"});
  ASSERT_TRUE(chosen.waitFor("› Operations"));
  chosen.write("j");
  ASSERT_TRUE(chosen.waitFor("› Research"));
  chosen.write("\r");
  EXPECT_EQ(chosen.wait().status, 0);
  EXPECT_NE(screen(chosen).find("\n✓ Default project set to Research (" + ids["Research"] + ")\n"),
            std::string::npos)
      << chosen.output();
  EXPECT_EQ(storedProject(), ids["Research"]);
}

TEST_F(SingleProject, InitSignsInAndTakesTheOnlyChoices) {
  // The extra argument "ignored" does not stop init. With no account stored it signs in first,
  // then takes the one organization and project without asking.
  auto r = run({"init", "ignored"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "No account configured. Starting login...\n");
  const std::string projectID = storedProject();
  EXPECT_TRUE(projectID.starts_with("proj-")) << projectID;
  EXPECT_TRUE(
      r.err.ends_with("\n✓ Authentication successful!\n"
                      "\nℹ Logged in as: demo@example.test\n\n"
                      "\nℹ Using organization: Solo\n"
                      "\nℹ Using project: Only\n"
                      "\n✓ Default project set to Only (" +
                      projectID + ")\n"))
      << r.err;

  // Signed in already: answering no keeps the account and goes on.
  ASSERT_EQ(run({"config", "unset", "project"}).status, 0);
  // The "n" answer declines re-authentication. Standard output gets only the answer's empty line,
  // and init goes on to store the same project again.
  auto again = runWithInput({"init"}, "n\n");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "\n");
  EXPECT_EQ(again.err,
            "\nℹ Already logged in as demo@example.test\n"
            "\n? Re-authenticate? [Y/n]: "
            "\nℹ Using organization: Solo\n"
            "\nℹ Using project: Only\n"
            "\n✓ Default project set to Only (" +
                projectID + ")\n");
  EXPECT_EQ(storedProject(), projectID);

  // --yes signs in again without asking or reading anything.
  auto yes = run({"init", "--yes"});
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_TRUE(yes.err.starts_with("\nℹ Already logged in as demo@example.test\n")) << yes.err;
  EXPECT_EQ(yes.err.find("Re-authenticate?"), std::string::npos) << yes.err;
  EXPECT_NE(yes.err.find("\n✓ Authentication successful!\n"), std::string::npos) << yes.err;
}

// Unlike select, aborting the organization chooser in init exits with status 1. From the first
// entry, two "j" reach Empty Org, and choosing it fails because it has no projects. In both cases
// the file must stay as it was.
TEST_F(Projects, InitWithSeveralOrganizations) {
  login();
  auto ids = projectIDs();
  ASSERT_EQ(run({"config", "set", "project", ids["Beta One"]}).status, 0);
  const std::string before = slurp(configPath());

  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int status;
    std::string last;  // the last line on the terminal
  };
  const Case cases[] = {
      {"aborted", {"q"}, 1, "\n✗ Aborted.\n"},
      {"organization without projects",
       {"j", "j", "\r"},
       1,
       "\n✗ No projects found in this organization.\n"},
  };
  for (const auto& c : cases) {
    auto init = session({"init"});
    ASSERT_TRUE(init.waitFor("Re-authenticate? [Y/n]: ")) << c.name;
    // "no" is typed with a newline, like the "n" later, and both decline re-authentication.
    init.write("no\n");
    ASSERT_TRUE(init.waitFor("Select an organization:")) << c.name << init.output();
    ASSERT_TRUE(init.waitFor("Empty Org (")) << c.name;
    for (const auto& key : c.keys) init.write(key);
    auto r = init.wait();
    EXPECT_EQ(r.status, c.status) << c.name;
    // The answer's line, then the select list's.
    EXPECT_EQ(r.out, "\n\n") << c.name;
    const std::string output = screen(init);
    EXPECT_TRUE(output.ends_with(c.last)) << c.name << ": " << output;
    EXPECT_EQ(slurp(configPath()), before) << c.name;
  }

  // Acme, then its third project; the project list starts on the first entry, as the
  // default belongs to another organization.
  auto init = session({"init"});
  ASSERT_TRUE(init.waitFor("Re-authenticate? [Y/n]: "));
  init.write("n\n");
  ASSERT_TRUE(init.waitFor("› Acme ("));
  init.write("\r");
  ASSERT_TRUE(init.waitFor("› Webshop ("));
  // The project list opens on Webshop, so two "j" and Enter choose Operations, the third project
  // in Acme.
  init.write("jj\r");
  EXPECT_EQ(init.wait().status, 0) << init.output();
  EXPECT_NE(screen(init).find("Default project set to Operations (" + ids["Operations"] + ")"),
            std::string::npos);
  EXPECT_EQ(storedProject(), ids["Operations"]);
}

}  // namespace
