// Where an account's access token comes from: one token source per way in (a
// browser sign-in with its refresh token, a key file, a federated token file,
// RIZEVEV_ACCESS_TOKEN). This half needs no network, so the front links it: the
// token's validity, whether it renews without a person and how to sign in again.
// Renewal itself is the session's (session.h).
#pragma once

#include <chrono>
#include <string>

#include "config/config.h"
#include "util/error.h"

namespace auth {

// A token counts as valid until this long before its expiry: kubectl and the
// API must not be handed a token that expires on its way to them.
inline constexpr std::chrono::seconds kExpiryMargin{30};

using Clock = std::chrono::system_clock;

// How an account's token can be renewed once it is no longer accepted.
enum class Renewal {
  Unattended,  // by the program alone: a refresh token, a key file, a job token
  Person,      // only by signing in again
  Never,       // RIZEVEV_ACCESS_TOKEN: only by setting a new one
};

class TokenSource {
 public:
  explicit TokenSource(const config::Account& account) : account_(account) {}

  // Whether the access token is no longer valid (kExpiryMargin before its expiry).
  // The expiry is the token's "exp", else the one the provider gave with it; a token
  // of unknown expiry is valid until the API rejects it. An empty token (its file
  // lost) has expired. Fails when the token should be a JSON Web Token and is not.
  util::Result<bool> expired(Clock::time_point now = Clock::now()) const;
  // The access token's expiry as kubectl reads it (RFC 3339); empty when unknown.
  std::string expiry() const;

  Renewal renewal() const;
  // Whether a renewal may bring a refresh token to store.
  bool keepsRefreshToken() const;
  // Whether signing in again means a browser sign-in (`auth login` without a file).
  bool byBrowser() const;
  // The command line (after the program's name) that signs this account in again,
  // its words quoted for a shell and safe to show; empty for RIZEVEV_ACCESS_TOKEN.
  std::string signInCommand() const;
  // "Please run 'veskctl <signInCommand>' to re-authenticate.", or what to do instead.
  std::string signInAdvice() const;
  // Why an expired token ends the command when it can never be renewed; empty otherwise.
  std::string neverRenewed() const;
  // For people: "browser sign-in", "key file /path", ... (not yet made safe to show).
  std::string text() const;
  // For scripts: "browser", "key-file", "federated", "environment", "run-key-file",
  // "run-federated".
  const char* name() const;
  // The environment variable that gives this run its credential, which is then never
  // stored; null for an account of the configuration.
  const char* variable() const;

 private:
  const config::Account& account_;
};

// A credential file's text (a key, a job token), read afresh at every renewal.
// It must be a regular file (a symbolic link to one will do); a private one (a
// key) must be closed to group and others. Errors name `what` and the path, made
// safe to show, and never quote the file.
util::Result<std::string> readCredentialFile(const char* what, const std::string& path,
                                             bool isPrivate);

// Why a rejected token of RIZEVEV_ACCESS_TOKEN ends the command.
inline constexpr const char* kEnvironmentTokenRejected =
    "the token in RIZEVEV_ACCESS_TOKEN was rejected or has expired; it is never renewed: set a "
    "new one";

}  // namespace auth
