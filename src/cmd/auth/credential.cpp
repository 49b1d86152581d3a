// The kubectl credential on its fast path: kubectl starts the command before
// every request, so while the token is valid the front prints it without the
// network. Renewal and sign-in are the session program's (auth.cpp).
#include "cmd/auth/credential.h"

#include <ostream>

#include "auth/source.h"
#include "cmd/auth/tree.h"
#include "util/text.h"

namespace cmd {

void printExecCredential(std::ostream& out, const config::Account& account) {
  const std::string expiry = auth::TokenSource(account).expiry();
  out << R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
      << R"("status":{)";
  if (!expiry.empty()) out << R"("expirationTimestamp":)" << util::jsonQuote(expiry) << ',';
  out << R"("token":)" << util::jsonQuote(account.AccessToken) << "}}\n";
}

bool printCredentialWhileValid(Context& ctx) {
  const auto& account = ctx.configuration.Account;
  if (!account) return false;
  auto expired = auth::TokenSource(*account).expired();
  // An expiry that cannot be read is reported by the session program.
  if (!expired || *expired) return false;
  printExecCredential(ctx.term.out, *account);
  return true;
}

}  // namespace cmd
