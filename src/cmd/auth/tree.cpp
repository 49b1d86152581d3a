#include "cmd/auth/tree.h"

namespace cmd {

void addGetTokenCommand(cli::Command& parent) {
  Leaf getToken = session(runGetToken, needs::account);
  getToken.shortcut = printCredentialWhileValid;
  addLeaf(parent, "get-token", "Get access token in ExecCredential format", getToken, nullptr,
          "Output the current access token in Kubernetes ExecCredential format for kubectl "
          "authentication.");
}

void addAuthCommands(cli::Command& root) {
  auto& authCmd = addGroup(root, "auth", "Manage authentication");
  authCmd.Long =
      "Authenticate with your vesk account. Use subcommands to login, logout, or check status.";
  addNoBrowserFlag(
      addLeaf(authCmd, "login", "Login to your vesk account", session(runLogin), nullptr,
              "Login to your vesk account using OIDC authentication flow. This will open your "
              "browser to complete the login."));
  addLeaf(authCmd, "logout", "Logout from your vesk account", session(runLogout), nullptr,
          "Logout from your vesk account and remove stored credentials.");
  addGetTokenCommand(authCmd);
  setExamples(
      authCmd,
      {
          {"login",
           "# Sign in in your browser\n"
           "rizevev auth login\n\n"
           "# On a machine without a browser (SSH): open the printed address anywhere,\n"
           "# then paste the address the browser ends on\n"
           "rizevev auth login --no-browser"},
          {"logout", "# Forget every signed-in account on this machine\nrizevev auth logout"},
          {"get-token",
           "# Print the access token in kubectl's ExecCredential format\n"
           "rizevev auth get-token\n\n"
           "# Only the token, for a script\n"
           "rizevev auth get-token | jq -r .status.token"},
      });
}

}  // namespace cmd
