#include "cmd/auth/tree.h"

namespace cmd {

void addGetTokenCommand(cli::Command& parent) {
  Leaf getToken = session(runGetToken);
  getToken.shortcut = printCredentialWhileValid;
  addLeaf(parent, "get-token", "Get access token in ExecCredential format", getToken, nullptr,
          "Output the current access token in Kubernetes ExecCredential format for kubectl "
          "authentication.");
}

void addAuthCommands(cli::Command& root) {
  auto& authCmd = addGroup(root, "auth", "Manage authentication");
  authCmd.Long =
      "Authenticate with your vesk account. Use subcommands to login, logout, or check status.";
  auto& login =
      addLeaf(authCmd, "login", "Login to your vesk account", session(runLogin), nullptr,
              "Login to your vesk account using OIDC authentication flow. This will open your "
              "browser to complete the login.");
  addNoBrowserFlag(login);
  login.Flags().StringP("key-file", "", "",
                        "Sign in without a browser as the service account of this key file");
  login.Flags().StringP("federated-token-file", "", "",
                        "Sign in without a browser by exchanging the JWT in this file (a CI "
                        "system's or Kubernetes' token; default $RIZEVEV_FEDERATED_TOKEN_FILE)");
  addLeaf(authCmd, "logout", "Logout from your vesk account", session(runLogout), nullptr,
          "Logout from your vesk account and remove stored credentials.");
  addGetTokenCommand(authCmd);
  addOutputFlag(addLeaf(authCmd, "status", "Show who is signed in and until when",
                        front(runAuthStatus), nullptr,
                        "Show each stored account (the one in use marked with *), its kind of "
                        "credential and whether its access token is valid, then the default "
                        "project, without contacting the platform. Exits with status 1 when "
                        "nobody is signed in or the session in use cannot be renewed without "
                        "signing in again."));
}

}  // namespace cmd
