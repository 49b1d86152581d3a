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
namespace {

// A browser sign-in's renewal: the refresh grant, for the user it was issued to.
util::Result<config::OIDCUserResponse> refreshedTokens(const AuthConfig& cfg,
                                                       const config::Account& current,
                                                       Deadline deadline) {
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
  return config::OIDCUserResponse{current.User, tokens->accessToken, std::move(refreshToken),
                                  expiryText(*tokens), current.Source};
}

// Takes the tokens of `stored` (the account as stored now) when another process has
// renewed them since this one loaded its own, and they are still valid.
bool adoptRenewed(config::Config& configuration, const config::Account& stored) {
  if (stored.AccessToken == configuration.Account->AccessToken) return false;
  auto expired = TokenSource(stored).expired();
  if (!expired || *expired) return false;
  Debug("Using the tokens of " + util::safeText(stored.User) + " that another process renewed");
  configuration.Account = stored;
  return true;
}

// A credential of the environment for this run alone: its access token comes from the
// run token cache while it is valid, else from a grant, and is cached again. The
// cache only saves grants: one that cannot be read or written costs a grant and a
// debug line, never the command.
util::Result<void> renewRunCredential(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline);

}  // namespace

util::Result<config::OIDCUserResponse> freshTokens(const AuthConfig& cfg,
                                                   const config::Account& current,
                                                   Deadline deadline) {
  switch (current.Source.kind) {
    case config::CredentialKind::Browser:
      return refreshedTokens(cfg, current, deadline);
    case config::CredentialKind::KeyFile:
    case config::CredentialKind::RunKeyFile:
      return keyFileTokens(cfg, current.Source.file, deadline);
    case config::CredentialKind::Federated:
    case config::CredentialKind::RunFederated:
      return federatedTokens(cfg, current.Source.file, deadline);
    case config::CredentialKind::Environment:
      break;
  }
  return util::fail(kEnvironmentTokenRejected);
}

util::Result<void> RefreshAccessToken(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline) {
  if (!configuration.Account) return util::fail("no refresh token available");
  // A token that is never renewed is never stored either.
  if (TokenSource(*configuration.Account).renewal() == Renewal::Never)
    return util::fail(kEnvironmentTokenRejected);
  if (TokenSource(*configuration.Account).variable())
    return renewRunCredential(cfg, configuration, deadline);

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
  if (adoptRenewed(configuration, current)) return {};

  // Whatever the provider answers spends what was presented (a rotating refresh token, a
  // single-use assertion): there must be room to store its successor.
  const TokenSource source(current);
  auto space = configuration.ReserveAccountSpace(source.keepsRefreshToken());
  if (!space) return util::wrap("failed to save refreshed tokens", space.error());
  auto renewed = freshTokens(cfg, current, deadline);
  if (!renewed) return std::unexpected(renewed.error());
  // The file behind the account may have been replaced by another client's or subject's.
  if (renewed->User != user)
    return util::fail("the " + source.text() + " now signs in as " + util::goQuote(renewed->User) +
                      ", not " + util::goQuote(user));
  auto saved = configuration.SaveAccount(*renewed, std::move(*space));
  if (!saved) return util::wrap("failed to save refreshed tokens", saved.error());
  return {};
}

namespace {

util::Result<void> renewRunCredential(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline) {
  config::Account& account = *configuration.Account;
  auto key = credentialKey(cfg, account.Source);
  if (!key) Debug("The token of this credential is not cached: " + key.error().message);
  if (key) {
    auto cached = config::loadRunToken(configuration.Cache, *key);
    if (!cached) {
      Debug("No cached token: " + util::safeText(cached.error().message));
    } else if (cached->AccessToken != account.AccessToken) {
      config::Account candidate = account;
      candidate.User = cached->User;
      candidate.AccessToken = cached->AccessToken;
      candidate.Expiry = cached->Expiry;
      if (auto expired = TokenSource(candidate).expired(); expired && !*expired) {
        Debug("Using the cached token of " + util::safeText(candidate.User));
        account = std::move(candidate);
        return {};
      }
    }
  }
  auto fresh = freshTokens(cfg, account, deadline);
  if (!fresh) return std::unexpected(fresh.error());
  account.User = fresh->User;
  account.AccessToken = fresh->AccessToken;
  account.Expiry = fresh->Expiry;
  if (!key) return {};
  if (auto saved = config::saveRunToken(configuration.Cache, *key,
                                        {account.User, account.AccessToken, account.Expiry});
      !saved)
    Debug("The token is not cached: " + util::safeText(saved.error().message));
  return {};
}

}  // namespace

util::Result<void> storeSignIn(config::Config& configuration, const visual::Terminal& term,
                               const config::OIDCUserResponse& account,
                               config::AccountSpace space) {
  auto saved = configuration.SaveAccount(account, std::move(space));
  if (!saved) return util::wrap("failed to save account", saved.error());
  visual::PrintSuccess(term, "Authentication successful!");
  visual::PrintInfo(term, "Logged in as: " + util::safeText(account.User) + "\n");
  return {};
}

util::Result<void> renewSession(const AuthConfig& cfg, config::Config& configuration,
                                const visual::Terminal& term) {
  auto refreshed = RefreshAccessToken(cfg, configuration);
  if (refreshed || !configuration.Account) return refreshed;
  const TokenSource source(*configuration.Account);
  if (source.renewal() == Renewal::Never) return refreshed;
  // Only a person can sign in again, and only a browser sign-in is started for them;
  // a script or cron job must end, not wait.
  if (!source.byBrowser() || !visual::IsInteractive(term))
    return util::wrap("session expired and refresh failed", refreshed.error());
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
