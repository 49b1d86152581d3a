// The kubectl credential call on its fast path: kubectl starts it before every
// request, so while the token is valid it runs without the network. Renewal
// and sign-in are the full program's (auth.cpp).
#include <ostream>

#include "cmd/handlers.h"
#include "util/text.h"

namespace cmd {

namespace {

Result runGetTokenWhileValid(Context& ctx, const std::vector<std::string>&) {
  const auto& account = ctx.configuration.Account;
  if (!account) return needsNetwork();
  auto expired = account->IsAccessTokenExpired();
  // An expiry that cannot be read is reported by the full program.
  if (!expired || *expired) return needsNetwork();
  printExecCredential(ctx.out, *account);
  return {};
}

}  // namespace

void printExecCredential(std::ostream& out, const config::Account& account) {
  out << R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential",)"
      << R"("status":{"expirationTimestamp":)" << util::jsonQuote(account.Expiry) << R"(,"token":)"
      << util::jsonQuote(account.AccessToken) << "}}\n";
}

void addFrontHandlers(Handlers& handlers) {
  addLocalHandlers(handlers);
  handlers["auth get-token"] = runGetTokenWhileValid;
  handlers["kubernetes get-token"] = runGetTokenWhileValid;
}

}  // namespace cmd
