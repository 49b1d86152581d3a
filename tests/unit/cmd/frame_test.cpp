// The shared pieces of the command frame that need no platform: status words and
// the paging guard.
#include "cmd/frame.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"
#include "cmd/projects/api.h"
#include "grpcclient/grpcclient.h"
#include "support/terminal.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace {

// Known statuses print as words, with zero giving unspecified; numbers without a name, negative
// ones too, print as their digits.
TEST(StatusString, NamesWithoutPrefixAndUnknownNumbersInDigits) {
  const std::pair<int, std::string> cases[] = {
      {0, "unspecified"}, {1, "provisioning"}, {2, "ready"}, {3, "failed"}, {4, "deleting"},
      {9, "9"},           {-1, "-1"}};
  for (const auto& [status, word] : cases) EXPECT_EQ(cmd::statusString(status), word) << status;
}

// A service whose every answer promises one more page with the same token.
class RepeatingProjects final : public vesk::api::v1::ProjectService::Service {
 public:
  // Records each token it is asked for and always answers with one project and the same next
  // token. A client that followed the tokens blindly would never reach the last page.
  grpc::Status ListProjects(grpc::ServerContext*, const vesk::api::v1::ListProjectsRequest* req,
                            vesk::api::v1::ListProjectsResponse* res) override {
    tokensSeen.push_back(req->page().page_token());
    res->add_projects()->set_name("p" + std::to_string(tokensSeen.size()));
    res->mutable_page()->set_next_page_token("again");
    return grpc::Status::OK;
  }
  std::vector<std::string> tokensSeen;
};

TEST(Paging, ARepeatedPageTokenEndsTheListWithAnError) {
  RepeatingProjects service;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system pick a free port, and the builder writes the chosen port into port when
  // the server starts. If port is still 0 after BuildAndStart, the server did not bind.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&service);
  auto server = builder.BuildAndStart();
  ASSERT_NE(port, 0);

  cli::Command command("test", "");
  StringTerminal io;
  config::Config configuration;
  configuration.Account =
      config::Account{.User = "u", .AccessToken = "t", .RefreshToken = "", .Expiry = ""};
  const grpcclient::Client endpoint{.addr = "127.0.0.1:" + std::to_string(port), .useTLS = false};
  // connect dials the local test server without TLS, passing the account's token.
  cmd::Platform platform{
      .connect = [&](const std::string& token) { return endpoint.Connect(token); }};
  const util::Settings settings;
  cmd::Context ctx{command, io.term, configuration, settings, &platform};
  // The first request sends an empty token and the second sends again. When the answer repeats
  // again, listProjects must fail instead of asking a third time.
  auto projects = cmd::listProjects(ctx, "");
  server->Shutdown();

  ASSERT_FALSE(projects);
  EXPECT_EQ(projects.error().message, "the service repeated the page token \"again\"");
  EXPECT_EQ(service.tokensSeen, (std::vector<std::string>{"", "again"}));
}

}  // namespace
