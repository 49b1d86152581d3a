// The session after sign-in: token refresh, re-authentication of rejected API
// calls, and logout.
#pragma once

#include <expected>
#include <functional>

#include "auth/oidc.h"
#include "auth/source.h"
#include "config/config.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

// Fresh tokens from the way in of `current` (its Source; its User when it has one),
// not stored: the refresh grant for a browser sign-in, a new assertion for a key
// file, the job token read afresh for a federated one. RIZEVEV_ACCESS_TOKEN has none.
util::Result<config::OIDCUserResponse> freshTokens(const AuthConfig& cfg,
                                                   const config::Account& current,
                                                   Deadline deadline = {});

// Renews the active account's tokens and stores them, the one sequence for every
// way in: under the store lock, takes the tokens another process has renewed
// meanwhile, or else reserves room, asks freshTokens, checks that they are still
// the same user's, and saves them once.
util::Result<void> RefreshAccessToken(const AuthConfig& cfg, config::Config& configuration,
                                      Deadline deadline = {});

// The end of every sign-in: the account is stored in the room reserved for it
// before the provider was asked, and made the one in effect; then the user is
// told who is signed in (a failed save is the only thing said).
util::Result<void> storeSignIn(config::Config& configuration, const visual::Terminal& term,
                               const config::OIDCUserResponse& account, config::AccountSpace space);

// storeSignIn for a person's sign-in (the browser's, the device's): the account is
// named by the verified ID token's claims and keeps the refresh token.
util::Result<void> storePersonSignIn(config::Config& configuration, const visual::Terminal& term,
                                     const TokenResult& tokens, config::AccountSpace space);

// Forgets every stored account (local only).
util::Result<void> HandleLogout(config::Config& configuration);

// The RPC status code the API uses for a rejected token.
inline constexpr int kUnauthenticated = 16;

// Makes the active account's access token usable again after the API rejected it:
// a refresh, or, when that fails, a warning and a browser sign-in (on a terminal,
// for a browser sign-in's account). Otherwise the failure, which stays
// Unauthenticated and says how to sign in again.
util::Result<void> renewSession(const AuthConfig& cfg, config::Config& configuration,
                                const visual::Terminal& term);

// Runs `attempt`; when it fails with Unauthenticated, runs `renew` and, when that
// succeeds, `attempt` once more; when it fails, its error, still Unauthenticated. Errors without an
// RPC status (rpcCode -1) count as Unknown.
template <class T>
std::expected<T, util::Error> WithReauth(
    const std::function<util::Result<void>()>& renew,
    const std::function<std::expected<T, util::Error>()>& attempt) {
  auto first = attempt();
  if (first || first.error().rpcCode != kUnauthenticated) return first;
  if (auto renewed = renew(); !renewed) {
    // The platform's verdict stays the cause, whatever the renewal met.
    util::Error error = renewed.error();
    error.rpcCode = kUnauthenticated;
    return std::unexpected(std::move(error));
  }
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
