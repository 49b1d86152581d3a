// Sign-in, sign-out and the kubectl credential output.
#include <iostream>
#include <string>

#include "cmd/frame.h"
#include "util/text.h"
#include "visual/visual.h"

namespace cmd {

namespace {

// Runs the sign-in against the shared configuration; a failure is reported through
// visual::FatalError with the error's message after "Login failed: ".
void runLogin(cli::Command&, const std::vector<std::string>&) {
  if (auto login = auth::HandleLogin(configuration()); !login) {
    visual::FatalError("Login failed: " + login.error().message);
  }
}

// The success line is printed only after the logout result has been checked.
void runLogout(cli::Command&, const std::vector<std::string>&) {
  if (auto logout = auth::HandleLogout(configuration()); !logout) {
    visual::FatalError("Logout failed: " + logout.error().message);
  }
  visual::PrintSuccess("Logout successful");
}

// requireAuth runs before cfg.Account is dereferenced below.
void runGetToken(cli::Command&, const std::vector<std::string>&) {
  requireAuth();
  config::Config& cfg = configuration();
  // The answer can itself fail: its error means the expiry could not be checked, while its value
  // tells whether the token has expired.
  auto expired = cfg.Account->IsAccessTokenExpired();
  if (!expired) {
    visual::FatalError("Failed to check token expiration: " + expired.error().message);
  }
  // Only an expired token is refreshed; a valid one is printed as stored.
  if (*expired) {
    if (auto refreshed = auth::RefreshAccessToken(cfg); !refreshed) {
      visual::FatalError("Session expired and refresh failed: " + refreshed.error().message +
                         "\nPlease run 'veskctl auth login' to re-authenticate.");
    }
  }
  // One line of JSON; expiry and token pass through jsonQuote and are read from cfg after any
  // refresh above.
  std::cout << R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
            << R"("status":{"expirationTimestamp":)" << util::jsonQuote(cfg.Account->Expiry)
            << R"(,"token":)" << util::jsonQuote(cfg.Account->AccessToken) << "}}\n";
}

const char* const getTokenShort = "Get access token in ExecCredential format";
const char* const getTokenLong =
    "Output the current access token in Kubernetes ExecCredential format for kubectl "
    "authentication.";

}  // namespace

// Attaches get-token under whichever parent it is given; addAuthCommands attaches it to the auth
// group.
void addGetTokenCommand(cli::Command& parent) {
  addCommand(parent, "get-token", getTokenShort, runGetToken, nullptr, getTokenLong);
}

// Builds the auth group with login, logout and get-token beneath it.
void addAuthCommands(cli::Command& root) {
  auto& authCmd = addGroup(root, "auth", "Manage authentication");
  authCmd.Long =
      "Authenticate with your vesk account. Use subcommands to login, logout, or check status.";
  addCommand(authCmd, "login", "Login to your vesk account", runLogin, nullptr,
             "Login to your vesk account using OIDC authentication flow. This will open your "
             "browser to complete the login.");
  addCommand(authCmd, "logout", "Logout from your vesk account", runLogout, nullptr,
             "Logout from your vesk account and remove stored credentials.");
  addGetTokenCommand(authCmd);
}

}  // namespace cmd
