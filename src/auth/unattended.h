// Sign-in without a person: a service account's key file (the client-credentials
// grant, authenticated with a signed client assertion) and workload identity
// federation (the token exchange of a JWT that a CI system or Kubernetes writes).
// Renewal does the same again, reading the files afresh.
#pragma once

#include <string>

#include "auth/oidc.h"
#include "config/config.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

struct KeyFile {
  std::string clientID;
  std::string keyID;
  std::string privateKey;  // PKCS#8 PEM
};

// Reads a service account's key file. Refuses a file that group or others may
// read or write, and one that is not a service account's. Errors name the path
// and never quote the file.
util::Result<KeyFile> readKeyFile(const std::string& path);

// Fresh tokens for the unattended credential `source` (a key file or a
// federated token file), and the user they are stored under: the client id
// (or the ID token's user, when the answer has one), or the federated token's
// subject.
util::Result<config::OIDCUserResponse> unattendedTokens(const AuthConfig& cfg,
                                                        const config::Credential& source,
                                                        Deadline deadline = {});

// `auth login --key-file` or `--federated-token-file`: signs in with `source`
// (its file made absolute) and stores the account as the one in effect.
util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source);

}  // namespace auth
