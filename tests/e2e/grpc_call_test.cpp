// API calls through the command frame against the emulator: a rejected token
// is renewed (refresh, else a browser login) and the call repeated once.
#include <sstream>

#include "auth/login.h"
#include "auth/session.h"
#include "cli/command.h"
#include "cmd/rpc.h"
#include "emulator.h"
#include "grpcclient/grpcclient.h"
#include "support/terminal.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace {

namespace v1 = vesk::api::v1;

// Fixture for calls through cmd::grpcCall. Each test runs signIn first, which fills settings,
// configuration and platform. The call helpers then share io and the attempts counter, so attempts
// counts every run of the operation lambda, retries included.
class GrpcCall : public e2e::PlatformSandbox {
 protected:
  // The settings come from the process environment, as the program's do; the
  // browser opener started by a sign-in finds the fake one on its PATH.
  void signIn() {
    // The overwrite flag 1 replaces any value the test process already had, so processSettings
    // reads the sandbox's environment and not the runner's.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    settings = util::processSettings("0.0.0-dev");
    settings.authSuccessURL = "";
    // The endpoint is built once from the settings and captured by value. connect then opens a
    // connection with whatever token it is handed on each call.
    platform.connect = [endpoint = grpcclient::FromSettings(settings)](const std::string& token) {
      return endpoint.Connect(token);
    };
    // value() throws when either load fails, so a broken configuration stops the test here instead
    // of leaving configuration unset.
    configuration = config::LoadConfig(config::LoadPreferences(settings).value(), {}).value();
    StringTerminal signIn;
    // The sign-in gets a terminal of its own so its output stays out of io.err, which
    // FailedRefreshFallsBackToABrowserLogin expects to begin with the expiry warning.
    ASSERT_TRUE(auth::HandleLogin(auth::NewAuthConfig(settings), configuration, signIn.term));
  }

  template <class Response>
  std::expected<Response, util::Error> call(const cmd::Operation<Response>& operation) {
    // A fresh context per call. platform is passed by address, so its connect hook set in signIn
    // is the one grpcCall uses.
    cmd::Context ctx{command, io.term, configuration, settings, &platform};
    return cmd::grpcCall<Response>(ctx, operation);
  }

  std::expected<v1::ListProjectsResponse, util::Error> listProjects() {
    return call<v1::ListProjectsResponse>([this](grpc::ClientContext& context, client::Client& api,
                                                 v1::ListProjectsResponse& response) {
      // The count is taken inside the operation itself, so a repeat by grpcCall shows as 2 and not
      // as 1.
      ++attempts;
      return api.Projects->ListProjects(&context, v1::ListProjectsRequest(), &response);
    });
  }

  // Precondition: signIn has run, since Account is dereferenced directly.
  std::string accessToken() const { return configuration.Account->AccessToken; }

  cli::Command command{"test", ""};
  StringTerminal io;
  std::ostringstream& err = io.err;
  util::Settings settings;
  config::Config configuration;
  cmd::Platform platform;
  int attempts = 0;
};

TEST_F(GrpcCall, ValidTokenNeedsOneAttempt) {
  signIn();
  auto projects = listProjects();
  ASSERT_TRUE(projects) << projects.error().message;
  EXPECT_EQ(attempts, 1);
  EXPECT_GT(projects->projects_size(), 0);
}

TEST_F(GrpcCall, ExpiredTokenIsRefreshedAndTheCallRepeatedOnce) {
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  signIn();
  const std::string expired = accessToken();
  // The lifetime is restored only after the sign-in. The token stored now is expired, but the one
  // the refresh obtains is valid for an hour.
  emulator->admin("access-token-ttl?seconds=3600");

  auto projects = listProjects();
  ASSERT_TRUE(projects) << projects.error().message;
  // The first attempt is rejected with the expired token, and the second succeeds after the
  // refresh.
  EXPECT_EQ(attempts, 2);
  EXPECT_NE(accessToken(), expired);
}

TEST_F(GrpcCall, FailedRefreshFallsBackToABrowserLogin) {
  emulator->admin("access-token-ttl?seconds=-60");  // born expired
  signIn();
  emulator->admin("access-token-ttl?seconds=3600");
  // With every refresh token revoked, the only way left to renew the session is the browser login,
  // which the fake opener completes.
  emulator->admin("revoke-refresh-tokens");
  // Without a terminal on input, no browser login is offered at all;
  // ExpiredSessionWithoutATerminalFailsInsteadOfSigningIn covers that side.
  io.term.inIsTerminal = true;  // someone who could sign in

  auto projects = listProjects();
  ASSERT_TRUE(projects) << projects.error().message;
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(err.str().starts_with("\n⚠ Your session has expired. Please login again.\n"))
      << err.str();
  EXPECT_NE(err.str().find("Authentication successful!"), std::string::npos);
}

TEST_F(GrpcCall, NoThirdAttempt) {
  emulator->admin("access-token-ttl?seconds=-60");  // every token is born expired
  signIn();
  // The lifetime is never restored, so the renewed token is expired too. The repeat is rejected
  // and its error is returned as it is.
  auto projects = listProjects();
  ASSERT_FALSE(projects);
  EXPECT_EQ(attempts, 2);
  // 16 is gRPC's UNAUTHENTICATED status code.
  EXPECT_EQ(projects.error().rpcCode, 16);
  EXPECT_TRUE(projects.error().message.starts_with("rpc error: code = Unauthenticated desc = "))
      << projects.error().message;
}

// GetProject for an identifier no project has fails with NOT_FOUND. Only a rejected token leads to
// a renewal, so the operation runs exactly once.
TEST_F(GrpcCall, OtherFailuresAreNotRetried) {
  signIn();
  auto project = call<v1::GetProjectResponse>(
      [this](grpc::ClientContext& context, client::Client& api, v1::GetProjectResponse& response) {
        ++attempts;
        v1::GetProjectRequest request;
        request.set_id("proj-00000000000000000000000000");
        return api.Projects->GetProject(&context, request, &response);
      });
  ASSERT_FALSE(project);
  EXPECT_EQ(attempts, 1);
  // 5 is gRPC's NOT_FOUND status code.
  EXPECT_EQ(project.error().rpcCode, 5);
}

}  // namespace
