// The organization and project commands run in-process: the command tree, the
// run functions and the output go through the test's own streams, and the API
// is a pair of services answering over an in-process channel.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <sstream>

#include "client/client.h"
#include "cmd/execute.h"
#include "cmd/frame.h"
#include "support/scratch.h"
#include "support/settings.h"
#include "support/store.h"
#include "support/terminal.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace {

namespace v1 = vesk::api::v1;
using testing_store::ScratchDir;

// A fake organization service: when failure holds a non-OK status, each call returns that status;
// otherwise it answers with all stored organizations in one response, with no paging.
class Organizations final : public v1::OrganizationService::Service {
 public:
  grpc::Status ListOrganizations(grpc::ServerContext*, const v1::ListOrganizationsRequest*,
                                 v1::ListOrganizationsResponse* res) override {
    // Checked before the response is filled, so a failing call sends no organizations. A
    // default-constructed grpc::Status is OK, so tests that never set failure get the list.
    if (!failure.ok()) return failure;
    for (const auto& o : organizations) *res->add_organizations() = o;
    return grpc::Status::OK;
  }
  std::vector<v1::Organization> organizations;
  grpc::Status failure;
};

// Pages of projects: each answer names the next page until the last.
class Projects final : public v1::ProjectService::Service {
 public:
  // Page tokens are decimal page indexes, and an empty token means page 0. With two pages, the
  // first call returns pages[0] and next token "1"; the second returns pages[1] and no next token,
  // because 1 + 1 is not less than 2, which ends the listing.
  grpc::Status ListProjects(grpc::ServerContext*, const v1::ListProjectsRequest* req,
                            v1::ListProjectsResponse* res) override {
    const std::string& token = req->page().page_token();
    size_t page = token.empty() ? 0 : std::stoul(token);
    // Recorded for every page request, so a two-page listing records the filter twice and the test
    // can see that it reached each page.
    orgFilters.push_back(req->org_id());
    // An index past the last page yields an empty page instead of an error.
    if (page < pages.size()) {
      for (const auto& p : pages[page]) *res->add_projects() = p;
    }
    if (page + 1 < pages.size()) res->mutable_page()->set_next_page_token(std::to_string(page + 1));
    return grpc::Status::OK;
  }
  grpc::Status ListProjectMembers(grpc::ServerContext*, const v1::ListProjectMembersRequest* req,
                                  v1::ListProjectMembersResponse* res) override {
    // Records which project each call asked for; the same member list is answered for any project
    // id.
    memberRequests.push_back(req->project_id());
    for (const auto& m : members) *res->add_members() = m;
    return grpc::Status::OK;
  }
  // One inner vector per page, in order; with no pages the answer has no projects and no next
  // token.
  std::vector<std::vector<v1::Project>> pages;
  std::vector<v1::User> members;
  // Filled by the calls and read by the assertions once the commands have run.
  std::vector<std::string> orgFilters, memberRequests;
};

// Every project is put in org-1, the organization the listing test filters on.
v1::Project project(const std::string& id, const std::string& name) {
  v1::Project p;
  p.set_id(id);
  p.set_org_id("org-1");
  p.set_name(name);
  return p;
}

class ProjectCommands : public testing::Test {
 protected:
  // Both services are registered before BuildAndStart; no listening port is added, so the server
  // is reached only through its in-process channel. An account is saved into the scratch
  // configuration so that commands needing one find it.
  void SetUp() override {
    grpc::ServerBuilder builder;
    builder.RegisterService(&organizations_);
    builder.RegisterService(&projects_);
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    auto configuration = config::LoadConfig(preferences_, {});
    ASSERT_TRUE(configuration) << configuration.error().message;
    ASSERT_TRUE(
        testsupport::saveAccount(*configuration, {"ada@example.com", "access", "refresh", ""}));
  }
  void TearDown() override { server_->Shutdown(); }

  struct Outcome {
    int status;
    std::string out, err;
  };

  // Runs one command line through cmd::Execute. The platform's connect ignores its address
  // argument and returns a client over the in-process channel, so every API call reaches the fakes
  // above; the release step does nothing. Output is gathered in string streams and returned with
  // the exit status.
  Outcome run(const std::vector<std::string>& args) {
    cmd::Platform platform{.connect = [this](const std::string&) {
      return util::Result<std::unique_ptr<client::Client>>(
          std::make_unique<client::Client>(server_->InProcessChannel(grpc::ChannelArguments())));
    }};
    const cmd::ProgramSide program{
        .self = cmd::Program::Full,
        .releaseStep = [](bool, const util::Settings&, const visual::Terminal&) {},
        .platform = &platform};
    StringTerminal io;
    int status = cmd::Execute(settings_, preferences_, program, args, io.term).status;
    return {status, io.out.str(), io.err.str()};
  }

  // Declared before settings_, which names paths inside it; members are initialized in declaration
  // order, and preferences_ in turn needs settings_.
  ScratchDir dir_;
  const util::Settings settings_ = testing_store::settingsWith(
      {{"RIZEVEV_CONFIG_DIR", dir_ / "config"}, {"RIZEVEV_CACHE_DIR", dir_ / "cache"}},
      "0.0.0-test");
  // value() throws if the preferences fail to load, which fails the fixture before any test runs.
  const config::Preferences preferences_ = config::LoadPreferences(settings_).value();
  Organizations organizations_;
  Projects projects_;
  std::unique_ptr<grpc::Server> server_;
};

// All cases run against one set of fakes, so the recorded filters and member requests accumulate
// across the cases.
TEST_F(ProjectCommands, PrintOnTheirStreamsWhatTheServicesAnswer) {
  v1::Organization acme;
  acme.set_id("org-1");
  acme.set_name("Acme");
  acme.set_billing_email("billing@acme.example");
  organizations_.organizations = {acme};
  // The second page's name holds an escape sequence; the expected table shows it as printable ^[
  // text, so the terminal receives no control byte.
  projects_.pages = {{project("p-1", "web")}, {project("p-2", "data\x1b[2J")}};

  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"organizations", "list"},
       R"(┌───────┬──────┬──────────────────────┐
│  ID   │ Name │    Billing Email     │
├───────┼──────┼──────────────────────┤
│ org-1 │ Acme │ billing@acme.example │
└───────┴──────┴──────────────────────┘
)",
       ""},
      // Every page, and server text shown inert.
      {{"projects", "list", "--org-id", "org-1"},
       R"(┌──┬─────┬───────┬───────────┬───────────┐
│  │ ID  │Org ID │   Name    │Description│
├──┼─────┼───────┼───────────┼───────────┤
│  │ p-1 │ org-1 │ web       │           │
│  │ p-2 │ org-1 │ data^[[2J │           │
└──┴─────┴───────┴───────────┴───────────┘
)",
       ""},
      // No members: the header row alone.
      {{"projects", "members", "list", "--project-id", "p-1"},
       R"(┌──┬────┬─────┐
│ID│Name│Email│
├──┼────┼─────┤
└──┴────┴─────┘
)",
       ""},
  };
  // The first argument labels a failure with the command it came from.
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // Two entries, one per page request of the project listing, each carrying the flag's value.
  EXPECT_EQ(projects_.orgFilters, (std::vector<std::string>{"org-1", "org-1"}));
  EXPECT_EQ(projects_.memberRequests, (std::vector<std::string>{"p-1"}));
}

TEST_F(ProjectCommands, AFailedCallIsTheCommandsErrorLine) {
  // A message with a newline checks that the error line keeps the service's text whole.
  organizations_.failure = grpc::Status(grpc::StatusCode::UNAVAILABLE, "down\nfor maintenance");
  auto r = run({"organizations", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The service's text is shown inert but whole.
  EXPECT_EQ(r.err,
            "\n✗ Error fetching organizations: rpc error: code = Unavailable desc = down\n"
            "for maintenance\n");
}

}  // namespace
