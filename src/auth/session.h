// The session after sign-in: token refresh, re-authentication of rejected API
// calls, and logout.
#pragma once

#include <expected>
#include <functional>

#include "auth/oidc.h"
#include "config/config.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

// Renews the active account's tokens and stores them: with its refresh token, or
// its key file or federated token file read afresh; or takes the tokens that
// another process has renewed meanwhile. RIZEVEV_ACCESS_TOKEN is never renewed.
util::Result<void> RefreshAccessToken(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline = {});
// Why a rejected or expired token of RIZEVEV_ACCESS_TOKEN ends the command.
inline constexpr const char* kEnvironmentTokenRejected =
    "the token in RIZEVEV_ACCESS_TOKEN was rejected or has expired; it is never renewed: set a "
    "new one";

// Forgets every stored account (local only).
util::Result<void> HandleLogout(config::Config& configuration);

// The RPC status code the API uses for a rejected token.
inline constexpr int kUnauthenticated = 16;

// Makes the active account's access token usable again after the API rejected it:
// a refresh, or, when that fails, a warning and a browser sign-in (on a terminal;
// elsewhere, and for an unattended credential, the failure).
util::Result<void> renewSession(const AuthConfig& cfg, config::Config& configuration,
                                const visual::Terminal& term);

// Runs `attempt`; when it fails with Unauthenticated, runs `renew` and, when that
// succeeds, `attempt` once more. Errors without an RPC status (rpcCode -1) count
// as Unknown.
template <class T>
std::expected<T, util::Error> WithReauth(
    const std::function<util::Result<void>()>& renew,
    const std::function<std::expected<T, util::Error>()>& attempt) {
  auto first = attempt();
  if (first || first.error().rpcCode != kUnauthenticated) return first;
  if (auto renewed = renew(); !renewed) return std::unexpected(renewed.error());
  return attempt();
}

// WithReauth that renews the session with renewSession.
template <class T>
std::expected<T, util::Error> WithReauth(
    const AuthConfig& cfg, config::Config& configuration, const visual::Terminal& term,
    const std::function<std::expected<T, util::Error>()>& attempt) {
  return WithReauth<T>([&] { return renewSession(cfg, configuration, term); }, attempt);
}

}  // namespace auth
