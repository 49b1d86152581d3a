#include "auth/auth.h"
#include "auth/oidc.h"
#include "visual/visual.h"

namespace auth {

util::Result<void> RefreshAccessToken(config::Config& configuration) {
  const AuthConfig* cfg = installedAuthConfig();
  if (!cfg) return util::fail("auth configuration not initialized");
  if (!configuration.Account || configuration.Account->RefreshToken.empty()) {
    return util::fail("no refresh token available");
  }
  auto provider = discover(cfg->Issuer);
  if (!provider) return util::wrap("failed to create OIDC provider", provider.error());
  auto tokens = refreshGrant(*provider, *cfg, configuration.Account->RefreshToken);
  if (!tokens) return util::wrap("failed to refresh token", tokens.error());
  // Providers that do not rotate refresh tokens send none; the old one stays valid.
  std::string refreshToken =
      tokens->refreshToken.empty() ? configuration.Account->RefreshToken : tokens->refreshToken;
  auto saved = configuration.SaveAccount(
      {configuration.Account->User, tokens->accessToken, refreshToken, expiryText(*tokens)});
  if (!saved) return util::wrap("failed to save refreshed tokens", saved.error());
  return {};
}

util::Result<void> renewSession(config::Config& configuration) {
  if (RefreshAccessToken(configuration)) return {};
  visual::PrintWarning("Your session has expired. Please login again.");
  if (auto login = HandleLogin(configuration); !login) {
    return util::wrap("login failed", login.error());
  }
  return {};
}

util::Result<void> HandleLogout(config::Config& configuration) {
  auto accounts = configuration.GetAccounts();
  if (!accounts) return util::wrap("failed to get accounts", accounts.error());
  if (accounts->empty()) return util::fail("no accounts to logout");
  if (auto removed = configuration.RemoveAllAccounts(); !removed) {
    return util::wrap("failed to remove accounts", removed.error());
  }
  return {};
}

}  // namespace auth
