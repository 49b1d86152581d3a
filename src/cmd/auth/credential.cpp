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

namespace {

// The account in effect while its token is valid; an expiry that cannot be read is
// reported by the session program.
const config::Account* validAccount(const Context& ctx) {
  const auto& account = ctx.configuration.Account;
  if (!account) return nullptr;
  auto expired = auth::TokenSource(*account).expired();
  return expired && !*expired ? &*account : nullptr;
}

}  // namespace

bool printCredentialWhileValid(Context& ctx) {
  const config::Account* account = validAccount(ctx);
  if (account) printExecCredential(ctx.term.out, *account);
  return account != nullptr;
}

bool printTokenWhileValid(Context& ctx) {
  const config::Account* account = validAccount(ctx);
  if (account) ctx.term.out << account->AccessToken << '\n';
  return account != nullptr;
}

}  // namespace cmd
