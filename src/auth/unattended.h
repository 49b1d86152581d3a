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

// Reads a service account's key file. Refuses what is not a regular file, a file
// that group or others may read or write, and one that is not a service account's.
// Errors name the path (made safe to show) and never quote the file.
util::Result<KeyFile> readKeyFile(const std::string& path);

// Fresh tokens from a service account's key file (the client-credentials grant
// with a new client assertion), stored under the client id, or the ID token's
// user when the answer has one. The token sources' freshTokens (session.h) calls it.
util::Result<config::OIDCUserResponse> keyFileTokens(const AuthConfig& cfg, const std::string& path,
                                                     Deadline deadline = {});
// Fresh tokens for the job token in `path`, read afresh, stored under its subject.
// The file must be a regular file: it is refused, before anything is sent, when
// it is a FIFO, a device, a directory or a descriptor such as /dev/stdin.
util::Result<config::OIDCUserResponse> federatedTokens(const AuthConfig& cfg,
                                                       const std::string& path,
                                                       Deadline deadline = {});

// What names the credential of a key file or a job token file when its access token
// is cached (config::saveRunToken): the issuer with the key's client and key ids, or
// with the job token's issuer and subject. Reads the file; never the secret itself.
util::Result<std::string> credentialKey(const AuthConfig& cfg, const config::Credential& source);

// `auth login --key-file` or `--federated-token-file`: signs in with `source`
// (its file made absolute) and stores the account as the one in effect.
util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source);

}  // namespace auth
