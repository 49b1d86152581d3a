#include "auth/session.h"

#include <ostream>

#include "auth/login.h"
#include "auth/oidc.h"
#include "auth/unattended.h"
#include "config/lock.h"
#include "logger/logger.h"
#include "util/text.h"
#include "visual/visual.h"

namespace auth {

util::Result<void> RefreshAccessToken(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline) {
  if (!configuration.Account) return util::fail("no refresh token available");
  if (configuration.Account->Source.kind == config::CredentialKind::Environment)
    return util::fail(kEnvironmentTokenRejected);

  // Other processes renew the same account at the same time (kubectl runs its
  // credential plugin in parallel). Under the lock, the stored tokens are the
  // truth: the refresh token this process loaded may have been spent already.
  auto lock = config::StoreLock::acquire(configuration.Cache,
                                         timeLeft(deadline, config::kStoreLockPatience));
  if (!lock) return std::unexpected(lock.error());
  const std::string user = configuration.Account->User;
  auto stored = configuration.ReadStoredAccount(user);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return util::fail("account " + user + " is no longer signed in");
  const config::Account& current = **stored;
  if (current.AccessToken != configuration.Account->AccessToken) {
    if (auto expired = current.IsAccessTokenExpired(); expired && !*expired) {
      Debug("Using the tokens of " + util::safeText(user) + " that another process renewed");
      configuration.Account = current;
      return {};
    }
  }
  // Whatever the provider answers spends what was presented (a rotating refresh token, a
  // single-use assertion): there must be room to store its successor.
  auto space = configuration.ReserveAccountSpace();
  if (!space) return util::wrap("failed to save refreshed tokens", space.error());
  if (current.Source.unattended()) {
    auto renewed = unattendedTokens(cfg, current.Source, deadline);
    if (!renewed) return std::unexpected(renewed.error());
    // The file may have been replaced by another client's or subject's.
    if (renewed->User != user)
      return util::fail("the " + current.Source.text() + " now signs in as " +
                        util::goQuote(renewed->User) + ", not " + util::goQuote(user));
    auto saved = configuration.SaveAccount(*renewed, std::move(*space));
    if (!saved) return util::wrap("failed to save refreshed tokens", saved.error());
    return {};
  }
  if (current.RefreshToken.empty()) return util::fail("no refresh token available");
  auto provider = discover(cfg.Issuer, cfg.CAFile, deadline);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  auto tokens = refreshGrant(*provider, cfg, current.RefreshToken, deadline);
  if (!tokens) return util::wrap("failed to refresh token", tokens.error());
  if (auto same = sameSubject(current, *tokens); !same)
    return util::wrap("failed to refresh token", same.error());
  // Providers that do not rotate refresh tokens send none; the old one stays valid.
  std::string refreshToken =
      tokens->refreshToken.empty() ? current.RefreshToken : tokens->refreshToken;
  auto saved = configuration.SaveAccount(
      {user, tokens->accessToken, refreshToken, expiryText(*tokens)}, std::move(*space));
  if (!saved) return util::wrap("failed to save refreshed tokens", saved.error());
  return {};
}

util::Result<void> renewSession(const AuthConfig& cfg, config::Config& configuration,
                                const visual::Terminal& term) {
  auto refreshed = RefreshAccessToken(cfg, configuration);
  if (refreshed) return {};
  // Nobody is there to sign in for an unattended credential: its failure is the answer.
  if (configuration.Account &&
      configuration.Account->Source.kind != config::CredentialKind::Browser)
    return refreshed;
  // Nobody could finish a browser sign-in: a script or cron job must end, not wait.
  if (!term.inIsTerminal) {
    return util::fail("session expired and refresh failed: " + refreshed.error().message +
                      "\nPlease run 'veskctl auth login' to re-authenticate.");
  }
  visual::PrintWarning(term, "Your session has expired. Please login again.");
  if (auto login = JoinOrHandleLogin(cfg, configuration, term); !login) {
    return util::wrap("login failed", login.error());
  }
  return {};
}

util::Result<void> HandleLogout(config::Config& configuration) {
  // The check for accounts and their removal see the same store.
  auto lock = config::StoreLock::acquire(configuration.Cache);
  if (!lock) return std::unexpected(lock.error());
  auto accounts = configuration.GetAccounts();
  if (!accounts) return util::wrap("failed to get accounts", accounts.error());
  if (accounts->empty()) return util::fail("no accounts to logout");
  if (auto removed = configuration.RemoveAllAccounts(); !removed) {
    return util::wrap("failed to remove accounts", removed.error());
  }
  return {};
}

}  // namespace auth
