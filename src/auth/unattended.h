// Sign-in without a person: a key file (a client's key authenticates the
// client-credentials grant with a signed client assertion; a machine user's key
// signs the JWT bearer grant itself) and workload identity federation (the token
// exchange of a JWT that a CI system or Kubernetes writes). Renewal does the same
// again, reading the files afresh.
#pragma once

#include <string>

#include "auth/oidc.h"
#include "config/config.h"
#include "util/error.h"
#include "visual/terminal.h"

namespace auth {

// The key files read, told apart by their "type": this program's own service
// account's, and the identity service's own for a machine user and an application.
enum class KeyFormat {
  ServiceAccount,  // "service_account": client_id, key_id, private_key
  MachineUser,     // "serviceaccount": userId, keyId, key
  Application,     // "application": clientId, keyId, key (and appId, not needed)
};

struct KeyFile {
  KeyFormat format;
  // The client the key authenticates; a machine user's id for a machine user's key.
  std::string id;
  std::string keyID;
  std::string privateKey;  // PEM: PKCS#8, or PKCS#1 ("RSA PRIVATE KEY")
};

// Reads a key file of one of the formats. Refuses what is not a regular file, a
// file that group or others may read or write, and one of another type. Errors
// name the path (made safe to show) and never quote the file.
util::Result<KeyFile> readKeyFile(const std::string& path);

// Fresh tokens from a key file, with a new assertion: the client-credentials
// grant for a client's key, the JWT bearer grant for a machine user's. Stored
// under the client or user id, or the ID token's user when the answer has one. The token sources'
// freshTokens (session.h) calls it.
util::Result<config::OIDCUserResponse> keyFileTokens(const AuthConfig& cfg, const std::string& path,
                                                     Deadline deadline = {});
// Fresh tokens for the job token in `path`, read afresh, stored under its subject.
// The file must be a regular file: it is refused, before anything is sent, when
// it is a FIFO, a device, a directory or a descriptor such as /dev/stdin.
util::Result<config::OIDCUserResponse> federatedTokens(const AuthConfig& cfg,
                                                       const std::string& path,
                                                       Deadline deadline = {});

// What names the credential of a key file or a job token file when its access token
// is cached (config::saveRunToken): the issuer with the key's client (or machine
// user) and key ids, or with the job token's issuer and subject. Reads the file;
// never the secret itself.
util::Result<std::string> credentialKey(const AuthConfig& cfg, const config::Credential& source);

// `auth login --key-file` or `--federated-token-file`: signs in with `source`
// (its file made absolute) and stores the account as the one in effect.
util::Result<void> UnattendedLogin(const AuthConfig& cfg, config::Config& configuration,
                                   const visual::Terminal& term, config::Credential source);

}  // namespace auth
