// config.json: the signed-in accounts and the default project. Tokens live in
// the cache directory (cache.h); the file only names them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/cache.h"
#include "config/lock.h"
#include "util/error.h"
#include "util/settings.h"

namespace config {

// Where the store lives.
struct Preferences {
  std::string ConfigDir;
  CacheDir Cache = util::fail("no cache directory");
};

// The configuration directory: RIZEVEV_CONFIG_DIR when set and not empty, else
// ~/.config/rizevev; an error when the home directory is unknown. The cache
// directory: cacheBaseDir.
util::Result<Preferences> LoadPreferences(const util::Settings& settings);

// Where an account's access token comes from, and so how it is renewed.
enum class CredentialKind {
  Browser,       // a person signed in; renewed with the refresh token
  KeyFile,       // a service account's key file; renewed with a new client assertion
  Federated,     // a JWT file that a CI system or Kubernetes writes; exchanged again
  Environment,   // RIZEVEV_ACCESS_TOKEN; never stored, never renewed
  RunKeyFile,    // RIZEVEV_KEY_FILE: a key file for this run; never stored
  RunFederated,  // RIZEVEV_FEDERATED_TOKEN_FILE: a job token file for this run; never stored
};

// How each kind is renewed, judged and signed in again is the token source's
// (auth/source.h); the store only records it.
struct Credential {
  CredentialKind kind = CredentialKind::Browser;
  // The key file or the federated token file, an absolute path. Its account's token
  // files are only a cache: without them, the account renews from this file.
  std::string file = {};
};

// The variables that hold the environment's credentials, in their order of precedence.
inline constexpr const char* kAccessTokenVariable = "RIZEVEV_ACCESS_TOKEN";
inline constexpr const char* kKeyFileVariable = "RIZEVEV_KEY_FILE";
inline constexpr const char* kFederatedTokenFileVariable = "RIZEVEV_FEDERATED_TOKEN_FILE";

struct CmdOptions {
  std::string Account;
  // RIZEVEV_ACCESS_TOKEN: when set, the account in effect, whatever is stored.
  std::string AccessToken = {};
  // RIZEVEV_KEY_FILE, else RIZEVEV_FEDERATED_TOKEN_FILE (RunKeyFile or RunFederated):
  // when set and no access token is, the account in effect, whatever is stored.
  std::optional<Credential> RunCredential = {};
};

struct Account {
  std::string User;
  std::string AccessToken;
  std::string RefreshToken;
  std::string Expiry;
  Credential Source = {};

  // The "sub" of the access token, read without verifying it; empty when the
  // token is not a JSON Web Token or names no subject.
  std::string Subject() const;
};

struct OIDCUserResponse {
  std::string User;
  std::string AccessToken;
  std::string RefreshToken;
  std::string Expiry;
  Credential Source = {};
};

struct StoredAccount {
  std::string User;
  std::string AccessTokenID;
  std::string RefreshTokenID;
  std::string Expiry;
  bool IsDefault = false;
  // "keyFile" or "federatedTokenFile"; neither: a browser sign-in.
  Credential Source = {};
};

struct StoredConfig {
  // Absent when the file had no "accounts" (or null); written back as null.
  std::optional<std::vector<StoredAccount>> Accounts;
  std::string ProjectID;
};

// The reserved room for saving an account (Config::ReserveAccountSpace).
struct AccountSpace {
  TokenFile access;
  std::optional<TokenFile> refresh;  // only for a way in that keeps a refresh token
  util::Replacement config;
};

struct Config {
  std::optional<config::Account> Account;
  std::string ProjectID;
  std::string ConfigPath;
  CacheDir Cache = util::fail("no cache directory");
  // Loaded for a credential of the environment (RIZEVEV_ACCESS_TOKEN, RIZEVEV_KEY_FILE,
  // RIZEVEV_FEDERATED_TOKEN_FILE), which creates no file: a missing file then reads as
  // the first-use one, and a change (a sign-in, a default project) creates it.
  bool FileOptional = false;

  // The changes below are each one read-modify-write under the store lock (lock.h).
  // Saving tokens takes room for their files and the configuration file. It is
  // reserved before the tokens are asked for: a provider that rotates refresh
  // tokens revokes the old one as it answers, and tokens it handed out but that
  // could not be stored would sign the user out. Room for a refresh token is
  // reserved only for a way in that keeps one.
  util::Result<AccountSpace> ReserveAccountSpace(bool refreshToken) const;
  util::Result<void> SaveAccount(const OIDCUserResponse& tokens, AccountSpace space);
  util::Result<void> SetProjectID(const std::string& projectID);
  util::Result<void> ClearProjectID();
  util::Result<std::vector<StoredAccount>> GetAccounts() const;
  util::Result<void> RemoveAllAccounts();
  // The account `user` as stored now, its tokens read afresh; nullopt when the
  // file no longer lists it. Consistent only under the store lock.
  util::Result<std::optional<config::Account>> ReadStoredAccount(const std::string& user) const;

 private:
  // The store lock, and the configuration folder rid of temporary files that
  // processes no longer running left behind.
  util::Result<StoreLock> lockStore() const;
};

// Loads the configuration in effect, creating the first-use file when missing.
// An error's text is the whole fatal log message ("[config] failed to read config: ...").
util::Result<Config> LoadConfig(const Preferences& preferences, const CmdOptions& options);

// The claims of a JSON Web Token, read without verifying it.
util::Result<nlohmann::json> unverifiedClaims(std::string_view token);

// Internal, exposed for tests.
util::Result<StoredConfig> readStoredConfig(const std::string& path);
util::Result<void> writeStoredConfig(const std::string& path, const StoredConfig& stored);
std::string encodeStoredConfig(const StoredConfig& stored);

}  // namespace config
