// The kubectl credential on its fast path: kubectl starts the command before
// every request, so while the token is valid the front prints it without the
// network. Renewal and sign-in are the session program's (auth.cpp).
#include "cmd/auth/credential.h"

#include <ostream>

#include "cmd/auth/tree.h"
#include "util/text.h"

namespace cmd {

void printExecCredential(std::ostream& out, const config::Account& account) {
  out << R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
      << R"("status":{)";
  if (!account.Expiry.empty())
    out << R"("expirationTimestamp":)" << util::jsonQuote(account.Expiry) << ',';
  out << R"("token":)" << util::jsonQuote(account.AccessToken) << "}}\n";
}

std::string expiredEnvironmentToken(const config::Account& account) {
  return std::string("The token in ") + config::kAccessTokenVariable + " expired at " +
         util::safeText(account.Expiry) + "; it is never renewed: set a new one";
}

bool printCredentialWhileValid(Context& ctx) {
  const auto& account = ctx.configuration.Account;
  if (!account) return false;
  auto expired = account->IsAccessTokenExpired();
  // An expiry that cannot be read is reported by the session program.
  if (!expired || *expired) return false;
  printExecCredential(ctx.term.out, *account);
  return true;
}

}  // namespace cmd
