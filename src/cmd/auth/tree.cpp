/*
 * Builds the `auth` group under the root and hangs six leaves on it: login, logout, switch,
 * get-token, token and status. Each leaf's run function is wrapped by session() or front(),
 * matching the program that tree.h and switch.cpp give it. Some leaves add a need, a shortcut or a
 * network flag to that wrapper before it is added. Flags are attached to the command that addLeaf
 * returns, and the examples are set last, keyed by each leaf's name under `auth`.
 */
#include "cmd/auth/tree.h"

namespace cmd {

// Kept apart from addAuthCommands so that the same leaf, with its need and shortcut, can be added
// under any other parent command as well.
void addGetTokenCommand(cli::Command& parent) {
  // needs::account makes Execute set up a signed-in account before runGetToken is called.
  Leaf getToken = session(runGetToken, needs::account);
  // printCredentialWhileValid prints the credential only while it is valid and returns false
  // otherwise.
  getToken.shortcut = printCredentialWhileValid;
  addLeaf(parent, "get-token", "Get access token in ExecCredential format", getToken, nullptr,
          "Output the current access token in Kubernetes ExecCredential format for kubectl "
          "authentication.");
}

void addAuthCommands(cli::Command& root) {
  // The group's Long text is set on the returned command because addGroup takes only a short
  // description.
  auto& authCmd = addGroup(root, "auth", "Manage authentication");
  authCmd.Long =
      "Authenticate with your vesk account. Use subcommands to login, logout, or check status.";
  auto& login =
      addLeaf(authCmd, "login", "Login to your vesk account", session(runLogin), nullptr,
              "Login to your vesk account using OIDC authentication flow. This will open your "
              "browser to complete the login.");
  addSignInFlags(login);
  // Both flags default to the empty string, which stands for the flag not being given; the
  // shorthand is empty too, so only the long form exists.
  login.Flags().StringP("key-file", "", "",
                        "Sign in without a browser with this key file: a service account's, or "
                        "the identity service's key of a machine user or an application");
  login.Flags().StringP("federated-token-file", "", "",
                        "Sign in without a browser by exchanging the JWT in this file (a CI "
                        "system's or Kubernetes' token; default $RIZEVEV_FEDERATED_TOKEN_FILE)");
  addLeaf(authCmd, "logout", "Logout from your vesk account", session(runLogout), nullptr,
          "Logout from your vesk account and remove stored credentials.");
  // cli::MaximumNArgs(1) allows zero or one argument, so runAuthSwitch falls back to its list when
  // args is empty; the argument completes from accountNames, the stored users.
  completeArgs(addLeaf(authCmd, "switch [ACCOUNT]", "Make a stored account the active one",
                       front(runAuthSwitch), cli::MaximumNArgs(1),
                       "Make ACCOUNT, one of the stored accounts, the active one: the account "
                       "that commands use when --account is not given. Without ACCOUNT, "
                       "choose it from a list."),
               {accountNames});
  addGetTokenCommand(authCmd);
  // Built like get-token, with an account needed first; its shortcut printTokenWhileValid prints
  // the bare token instead of the ExecCredential.
  Leaf token = session(runAuthToken, needs::account);
  token.shortcut = printTokenWhileValid;
  addLeaf(authCmd, "token", "Print the access token", token, nullptr,
          "Print the access token of the credential in effect, renewed first when it has "
          "expired, and a newline on standard output: for curl, Terraform or any HTTP client "
          "of the platform API.");
  Leaf status = front(runAuthStatus);
  // The leaf itself is the front's; the network flag names --check, the flag that tree.h says
  // moves status to the full program.
  status.networkFlag = "check";
  auto& statusCmd = addLeaf(
      authCmd, "status", "Show who is signed in and until when", status, nullptr,
      "Show each stored account (the one in use marked with *), its kind of credential and "
      "whether its access token is valid, then the default project, without contacting the "
      "platform. Exits with status 1 when nobody is signed in or the session in use cannot be "
      "renewed without signing in again, or its token could never be sent.");
  // addOutputFlag supplies the -o flag that the status examples use with json.
  addOutputFlag(statusCmd);
  statusCmd.Flags().BoolP("check", "", false,
                          "also ask the platform, with one call, whether it accepts the "
                          "credential in use (status 1 when it does not)");
  // The keys are the leaf names under `auth`, "switch" without its argument placeholder.
  setExamples(authCmd,
              {
                  {"login",
                   "# Sign in in your browser\n"
                   "rizevev auth login\n\n"
                   "# On a machine without a browser (SSH): open the printed address anywhere,\n"
                   "# then paste the address the browser ends on\n"
                   "rizevev auth login --no-browser\n\n"
                   "# On a machine without a browser: enter the printed code at the printed\n"
                   "# address on any device (a phone will do)\n"
                   "rizevev auth login --device\n\n"
                   "# In CI, as a service account, with no browser or terminal\n"
                   "rizevev auth login --key-file /run/secrets/vesk-key.json\n\n"
                   "# In CI, with the CI system's own OIDC token (workload identity federation)\n"
                   "rizevev auth login --federated-token-file \"$CI_OIDC_TOKEN_FILE\""},
                  {"logout",
                   "# Forget every signed-in account on this machine\n"
                   "rizevev auth logout\n\n"
                   "# Forget one account only; when it was the active one, the first remaining\n"
                   "# account becomes active\n"
                   "rizevev auth logout --account someone@example.com"},
                  {"switch",
                   "# Make another signed-in account the active one\n"
                   "rizevev auth switch someone@example.com\n\n"
                   "# Choose it from a list\n"
                   "rizevev auth switch"},
                  {"get-token",
                   "# Print the access token in kubectl's ExecCredential format\n"
                   "rizevev auth get-token\n\n"
                   "# Only the token, for a script\n"
                   "rizevev auth get-token | jq -r .status.token"},
                  {"token",
                   "# The access token alone, renewed when needed\n"
                   "rizevev auth token\n\n"
                   "# Call the platform API with another HTTP client\n"
                   "curl -H \"Authorization: Bearer $(rizevev auth token)\" \"$VESK_API/...\""},
                  {"status",
                   "# Who is signed in, with which credential, until when\n"
                   "rizevev auth status\n\n"
                   "# The same for a script: fail early when nobody is signed in\n"
                   "rizevev auth status -o json >/dev/null || exit 1\n\n"
                   "# Fail early unless the platform accepts the credential in use\n"
                   "rizevev auth status --check"},
              });
}

}  // namespace cmd
