#include "config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "config/cache.h"
#include "config/lock.h"
#include "logger/logger.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/text.h"

namespace config {

namespace {

using nlohmann::json;

// Far above any real list of accounts; keeps a damaged or hostile file from exhausting memory.
constexpr size_t kConfigFileLimit = 4 << 20;

std::string invalid(const std::string& what) { return "invalid config: " + what; }

// The members that name an account's credential file, by the kind they record;
// an entry with neither is a browser sign-in's.
constexpr std::pair<const char*, CredentialKind> kCredentialFiles[] = {
    {"keyFile", CredentialKind::KeyFile}, {"federatedTokenFile", CredentialKind::Federated}};

// Reads an optional string member; null counts as absent.
util::Result<void> readString(const json& object, const char* key, const std::string& where,
                              std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return util::fail(invalid(where + key + " must be a string"));
  out = it->get<std::string>();
  return {};
}

util::Result<StoredConfig> decodeStoredConfig(const std::string& data) {
  json doc;
  try {
    doc = json::parse(data);
  } catch (const json::exception& e) {
    return util::fail(invalid(util::jsonErrorText(e.what())));
  }
  if (!doc.is_object()) return util::fail(invalid("the document must be a JSON object"));

  StoredConfig stored;
  if (auto r = readString(doc, "projectId", "", stored.ProjectID); !r)
    return std::unexpected(r.error());
  auto accounts = doc.find("accounts");
  if (accounts == doc.end() || accounts->is_null()) return stored;
  if (!accounts->is_array()) return util::fail(invalid("accounts must be an array"));

  stored.Accounts.emplace();
  for (size_t i = 0; i < accounts->size(); ++i) {
    const json& entry = (*accounts)[i];
    std::string where = "accounts[" + std::to_string(i) + "].";
    if (!entry.is_object())
      return util::fail(invalid("accounts[" + std::to_string(i) + "] must be an object"));
    StoredAccount account;
    const std::pair<const char*, std::string*> fields[] = {
        {"user", &account.User},
        {"accessTokenId", &account.AccessTokenID},
        {"refreshTokenId", &account.RefreshTokenID},
        {"expiry", &account.Expiry}};
    for (auto [key, field] : fields) {
      if (auto r = readString(entry, key, where, *field); !r) return std::unexpected(r.error());
    }
    if (auto it = entry.find("isDefault"); it != entry.end() && !it->is_null()) {
      if (!it->is_boolean()) return util::fail(invalid(where + "isDefault must be a boolean"));
      account.IsDefault = it->get<bool>();
    }
    for (auto [key, kind] : kCredentialFiles) {
      std::string file;
      if (auto r = readString(entry, key, where, file); !r) return std::unexpected(r.error());
      if (file.empty()) continue;
      if (!account.Source.file.empty())
        return util::fail(invalid(where + "keyFile and federatedTokenFile exclude each other"));
      account.Source = {kind, file};
    }
    stored.Accounts->push_back(std::move(account));
  }
  return stored;
}

void appendAccount(std::string& out, const StoredAccount& account) {
  out += "    {\n      \"user\": " + util::jsonQuote(account.User);
  out += ",\n      \"accessTokenId\": " + util::jsonQuote(account.AccessTokenID);
  if (!account.RefreshTokenID.empty())
    out += ",\n      \"refreshTokenId\": " + util::jsonQuote(account.RefreshTokenID);
  if (!account.Expiry.empty()) out += ",\n      \"expiry\": " + util::jsonQuote(account.Expiry);
  if (account.IsDefault) out += ",\n      \"isDefault\": true";
  for (auto [key, kind] : kCredentialFiles) {
    if (account.Source.kind == kind)
      out += ",\n      \"" + std::string(key) + "\": " + util::jsonQuote(account.Source.file);
  }
  out += "\n    }";
}

// Decodes one base64url segment of a JSON Web Token; padding is optional.
std::optional<std::string> decodeSegment(std::string_view segment) {
  while (segment.ends_with('=')) segment.remove_suffix(1);
  return util::base64URLDecode(segment);
}

util::Result<json> decodeJSONSegment(std::string_view segment, const char* part) {
  auto raw = decodeSegment(segment);
  if (!raw) return util::fail(std::string("token is malformed: could not base64 decode ") + part);
  auto value = json::parse(*raw, nullptr, false);
  if (!value.is_object())
    return util::fail(std::string("token is malformed: could not JSON decode ") + part);
  return value;
}

}  // namespace

util::Result<Preferences> LoadPreferences(const util::Settings& settings) {
  if (!settings.configDir.empty()) return Preferences{settings.configDir, cacheBaseDir(settings)};
  if (settings.home.empty()) return util::fail("$HOME is not defined");
  return Preferences{util::joinPath(settings.home, ".config/rizevev"), cacheBaseDir(settings)};
}

std::string encodeStoredConfig(const StoredConfig& stored) {
  std::string out = "{\n  \"accounts\": ";
  if (!stored.Accounts) {
    out += "null";
  } else if (stored.Accounts->empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < stored.Accounts->size(); ++i) {
      if (i > 0) out += ",\n";
      appendAccount(out, (*stored.Accounts)[i]);
    }
    out += "\n  ]";
  }
  if (!stored.ProjectID.empty()) out += ",\n  \"projectId\": " + util::jsonQuote(stored.ProjectID);
  return out + "\n}";
}

util::Result<StoredConfig> readStoredConfig(const std::string& path) {
  auto data = util::readOwnFile(path, kConfigFileLimit);
  if (!data) return std::unexpected(data.error());
  return decodeStoredConfig(*data);
}

// The file's new content, or why it is refused.
util::Result<std::string> storedConfigData(const std::string& path, const StoredConfig& stored) {
  // A file that the next run refuses to read would lock the user out of every
  // command, signing out included: the change is refused and the file stays.
  std::string data = encodeStoredConfig(stored);
  if (data.size() > kConfigFileLimit)
    return util::fail("write " + path + ": larger than " + util::sizeText(kConfigFileLimit), EFBIG);
  return data;
}

util::Result<void> writeStoredConfig(const std::string& path, const StoredConfig& stored) {
  auto data = storedConfigData(path, stored);
  if (!data) return std::unexpected(data.error());
  return util::writeFileAtomic(path, *data, 0644);
}

namespace {

// The file of a first use: no accounts yet.
StoredConfig firstUseConfig() {
  StoredConfig first;
  first.Accounts.emplace();
  return first;
}

// The stored configuration. Where the file is optional (see Config::FileOptional) a missing
// one reads as the first-use file; for a change its folder is made too.
util::Result<StoredConfig> readStored(const Config& config, bool forChange = false) {
  auto stored = readStoredConfig(config.ConfigPath);
  if (stored || stored.error().errnum != ENOENT || !config.FileOptional) return stored;
  if (forChange)
    if (auto made = util::makeDirs(util::dirName(config.ConfigPath), 0755); !made)
      return std::unexpected(made.error());
  return firstUseConfig();
}

// An account's tokens from their files. `tokenGone` tells whether a file that
// the entry names no longer exists.
util::Result<Account> loadAccount(const CacheDir& cache, const StoredAccount& entry,
                                  bool& tokenGone) {
  auto accessToken = loadTokenFromFile(cache, entry.AccessTokenID);
  if (!accessToken && !entry.Source.file.empty()) {
    // A credential file's tokens are a cache (a cleared ~/.cache, a damaged file): without
    // a token the account has expired and renews from its file.
    Debug("No usable access token for " + util::safeText(entry.User) + " (" +
          util::safeText(accessToken.error().message) + "); it renews from its file");
    return Account{entry.User, "", "", "", entry.Source};
  }
  if (!accessToken) {
    tokenGone = accessToken.error().errnum == ENOENT;
    return std::unexpected(accessToken.error());
  }
  std::string refreshToken;
  if (!entry.RefreshTokenID.empty()) {
    auto loaded = loadTokenFromFile(cache, entry.RefreshTokenID);
    if (loaded) refreshToken = *loaded;
    tokenGone = !loaded && loaded.error().errnum == ENOENT;
  }
  return Account{entry.User, *accessToken, refreshToken, entry.Expiry, entry.Source};
}

util::Result<Config> loadConfigOnce(const Preferences& preferences, const CmdOptions& options,
                                    bool& tokenGone) {
  Config config;
  config.ConfigPath = util::joinPath(preferences.ConfigDir, "config.json");
  config.Cache = preferences.Cache;
  auto stored = readStoredConfig(config.ConfigPath);
  if (!stored && stored.error().errnum == ENOENT) {
    Debug("config file doesn't exist, creating default config");
    if (auto made = util::makeDirs(preferences.ConfigDir, 0755); !made)
      return util::wrap("[config] could not create veskctil config directory", made.error());
    if (auto written = writeStoredConfig(config.ConfigPath, firstUseConfig()); !written)
      return util::wrap("[config] could not write default config", written.error());
    return config;
  }
  if (!stored) return util::wrap("[config] failed to read config", stored.error());

  static const std::vector<StoredAccount> none;
  const auto& accounts = stored->Accounts ? *stored->Accounts : none;
  Debug("Loaded config from " + config.ConfigPath + " with " + std::to_string(accounts.size()) +
        " accounts");

  const StoredAccount* chosen = nullptr;
  if (!options.Account.empty()) {
    for (const auto& account : accounts) {
      if (account.User == options.Account) {
        chosen = &account;
        break;
      }
    }
    if (!chosen)
      return util::fail("[config] selected account " + util::safeText(options.Account) +
                        " not configured");
  } else {
    for (const auto& account : accounts)
      if (account.IsDefault) chosen = &account;
  }

  config.ProjectID = stored->ProjectID;
  if (!chosen) {
    Debug("No account selected");
    return config;
  }
  Debug("Selected account: " + util::safeText(chosen->User) +
        " (default: " + (chosen->IsDefault ? "true" : "false") + ")");
  auto account = loadAccount(config.Cache, *chosen, tokenGone);
  if (!account) {
    Debug("Failed to load access token for " + util::safeText(chosen->User) + ": " +
          account.error().message);
    return config;
  }
  config.Account = std::move(*account);
  return config;
}

// The account of RIZEVEV_ACCESS_TOKEN, named by the token's claims when it is a
// JSON Web Token (its expiry is the token source's to read); an opaque token has no name.
Account environmentAccount(const std::string& token) {
  Account account{kAccessTokenVariable, token, "", "", {CredentialKind::Environment}};
  auto claims = unverifiedClaims(token);
  if (!claims) return account;
  for (const char* claim : {"sub", "email"}) {
    if (auto it = claims->find(claim);
        it != claims->end() && it->is_string() && !it->get<std::string>().empty())
      account.User = it->get<std::string>();
  }
  return account;
}

// The account of RIZEVEV_KEY_FILE or RIZEVEV_FEDERATED_TOKEN_FILE: named after its
// variable until a grant names its user; its token comes from the run token cache.
Account runAccount(Credential credential) {
  const char* variable = credential.kind == CredentialKind::RunKeyFile
                             ? kKeyFileVariable
                             : kFederatedTokenFileVariable;
  return Account{variable, "", "", "", std::move(credential)};
}

// With a credential of the environment only the default project comes from the
// file, and nothing is written: a CI job leaves no files behind, and a read-only
// or missing configuration directory does.
util::Result<Config> loadForRun(const Preferences& preferences, const CmdOptions& options) {
  Config config;
  config.ConfigPath = util::joinPath(preferences.ConfigDir, "config.json");
  config.Cache = preferences.Cache;
  auto stored = readStoredConfig(config.ConfigPath);
  if (stored) {
    config.ProjectID = stored->ProjectID;
  } else if (stored.error().errnum != ENOENT && stored.error().errnum != ENOTDIR) {
    return util::wrap("[config] failed to read config", stored.error());
  }
  config.FileOptional = true;
  config.Account = options.AccessToken.empty() ? runAccount(*options.RunCredential)
                                               : environmentAccount(options.AccessToken);
  // A run account is named after its variable until its user is known.
  const std::string variable =
      options.AccessToken.empty() ? config.Account->User : kAccessTokenVariable;
  if (!options.Account.empty())
    Debug("Ignoring --account " + util::safeText(options.Account) + ": " + variable + " is set");
  Debug("Using the credential of " + variable);
  return config;
}

}  // namespace

util::Result<Config> LoadConfig(const Preferences& preferences, const CmdOptions& options) {
  if (!options.AccessToken.empty() || options.RunCredential)
    return loadForRun(preferences, options);
  // Loading takes no lock, so another process may just have replaced the token
  // files that the file named when it was read; the file then names the new ones.
  // A slow reader can fall behind more than one renewal (kubectl renews in
  // parallel), so it reads again a few times before it takes the tokens as lost.
  constexpr int kReads = 5;
  bool tokenGone = false;
  auto config = loadConfigOnce(preferences, options, tokenGone);
  for (int read = 1; tokenGone && read < kReads; ++read) {
    Debug("A token file is gone; reading the config again");
    tokenGone = false;
    config = loadConfigOnce(preferences, options, tokenGone);
  }
  return config;
}

util::Result<StoreLock> Config::lockStore() const {
  auto lock = StoreLock::acquire(Cache);
  if (lock) util::removeStaleTemps(util::dirName(ConfigPath));
  return lock;
}

util::Result<std::optional<Account>> Config::ReadStoredAccount(const std::string& user) const {
  auto stored = readStored(*this);
  if (!stored) return util::wrap("failed to read config", stored.error());
  if (!stored->Accounts) return std::nullopt;
  for (const auto& entry : *stored->Accounts) {
    if (entry.User != user) continue;
    bool tokenGone = false;
    auto account = loadAccount(Cache, entry, tokenGone);
    if (!account) return std::unexpected(account.error());
    return account;
  }
  return std::nullopt;
}

util::Result<AccountSpace> Config::ReserveAccountSpace(bool refreshToken) const {
  // A new entry adds a user name (an identity claim of at most 1 KiB, escaped),
  // two token IDs and an expiry to the file as it is now.
  constexpr size_t kEntryRoom = 8 << 10;
  struct stat st;
  const size_t now = ::stat(ConfigPath.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  if (FileOptional)
    if (auto made = util::makeDirs(util::dirName(ConfigPath), 0755); !made)
      return util::wrap("failed to write config", made.error());
  auto configFile =
      util::Replacement::reserve(ConfigPath, std::min(now + kEntryRoom, kConfigFileLimit), 0644);
  if (!configFile) return util::wrap("failed to write config", configFile.error());
  auto access = reserveTokenFile(Cache);
  if (!access) return util::wrap("failed to save access token", access.error());
  AccountSpace space{std::move(*access), std::nullopt, std::move(*configFile)};
  if (refreshToken) {
    auto refresh = reserveTokenFile(Cache);
    if (!refresh) return util::wrap("failed to save refresh token", refresh.error());
    space.refresh = std::move(*refresh);
  }
  return space;
}

util::Result<void> Config::SaveAccount(const OIDCUserResponse& tokens, AccountSpace space) {
  auto lock = lockStore();
  if (!lock) return std::unexpected(lock.error());
  auto stored = readStored(*this, true);
  if (!stored) return util::wrap("failed to read config", stored.error());

  const std::string accessID = space.access.id;
  if (auto written = space.access.file.commit(tokens.AccessToken); !written)
    return util::wrap("failed to save access token: failed to write token file", written.error());
  std::string refreshID;
  if (!tokens.RefreshToken.empty()) {
    util::Result<void> written = util::fail("no room was reserved for it");
    if (space.refresh) written = space.refresh->file.commit(tokens.RefreshToken);
    if (!written) {
      (void)deleteTokenFile(Cache, accessID);
      return util::wrap("failed to save refresh token: failed to write token file",
                        written.error());
    }
    refreshID = space.refresh->id;
  }

  auto& accounts = stored->Accounts ? *stored->Accounts : stored->Accounts.emplace();
  std::string oldAccessID, oldRefreshID;
  auto entry = std::find_if(accounts.begin(), accounts.end(),
                            [&](const StoredAccount& a) { return a.User == tokens.User; });
  if (entry != accounts.end()) {
    oldAccessID = std::exchange(entry->AccessTokenID, accessID);
    oldRefreshID = std::exchange(entry->RefreshTokenID, refreshID);
    entry->Expiry = tokens.Expiry;
    entry->Source = tokens.Source;
  } else {
    accounts.push_back(
        {tokens.User, accessID, refreshID, tokens.Expiry, accounts.empty(), tokens.Source});
  }

  // The old tokens go only once the file names the new ones, so a failed
  // write never leaves an account pointing at deleted token files.
  auto written = [&]() -> util::Result<void> {
    auto data = storedConfigData(ConfigPath, *stored);
    if (!data) return std::unexpected(data.error());
    return space.config.commit(*data);
  }();
  if (!written) {
    (void)deleteTokenFile(Cache, accessID);
    (void)deleteTokenFile(Cache, refreshID);
    return util::wrap("failed to write config", written.error());
  }
  (void)deleteTokenFile(Cache, oldAccessID);
  (void)deleteTokenFile(Cache, oldRefreshID);

  Account = config::Account{tokens.User, tokens.AccessToken, tokens.RefreshToken, tokens.Expiry,
                            tokens.Source};
  return {};
}

util::Result<void> Config::SetProjectID(const std::string& projectID) {
  auto lock = lockStore();
  if (!lock) return std::unexpected(lock.error());
  auto stored = readStored(*this, true);
  if (!stored) return util::wrap("failed to read config", stored.error());
  stored->ProjectID = projectID;
  if (auto written = writeStoredConfig(ConfigPath, *stored); !written)
    return util::wrap("failed to write config", written.error());
  ProjectID = projectID;
  return {};
}

util::Result<void> Config::ClearProjectID() { return SetProjectID(""); }

util::Result<std::vector<StoredAccount>> Config::GetAccounts() const {
  auto stored = readStored(*this);
  if (!stored) return util::wrap("failed to read config", stored.error());
  return stored->Accounts.value_or(std::vector<StoredAccount>{});
}

util::Result<void> Config::RemoveAllAccounts() {
  auto lock = lockStore();
  if (!lock) return std::unexpected(lock.error());
  auto stored = readStored(*this, true);
  if (!stored) return util::wrap("failed to read config", stored.error());
  // The file forgets the accounts before their token files go, so that a failure in
  // between leaves unused token files behind, never accounts naming deleted ones.
  stored->Accounts.emplace();
  if (auto written = writeStoredConfig(ConfigPath, *stored); !written)
    return util::wrap("failed to write config", written.error());
  Account.reset();
  if (auto deleted = deleteAllTokenFiles(Cache); !deleted)
    return util::wrap("failed to delete token files", deleted.error());
  return {};
}

util::Result<void> Config::SetDefaultAccount(const std::string& user) {
  auto lock = lockStore();
  if (!lock) return std::unexpected(lock.error());
  auto stored = readStored(*this, true);
  if (!stored) return util::wrap("failed to read config", stored.error());
  auto& accounts = stored->Accounts ? *stored->Accounts : stored->Accounts.emplace();
  if (std::none_of(accounts.begin(), accounts.end(),
                   [&](const StoredAccount& a) { return a.User == user; }))
    return util::fail("account " + util::goQuote(user) + " is not stored");
  for (auto& entry : accounts) entry.IsDefault = entry.User == user;
  if (auto written = writeStoredConfig(ConfigPath, *stored); !written)
    return util::wrap("failed to write config", written.error());
  return {};
}

util::Result<std::optional<std::string>> Config::RemoveAccount(const std::string& user) {
  auto lock = lockStore();
  if (!lock) return std::unexpected(lock.error());
  auto stored = readStored(*this, true);
  if (!stored) return util::wrap("failed to read config", stored.error());
  auto& accounts = stored->Accounts ? *stored->Accounts : stored->Accounts.emplace();
  auto entry = std::find_if(accounts.begin(), accounts.end(),
                            [&](const StoredAccount& a) { return a.User == user; });
  if (entry == accounts.end())
    return util::fail("account " + util::goQuote(user) + " is not stored");
  const StoredAccount removed = *entry;
  accounts.erase(entry);
  // The account in effect without --account is the last default one (LoadConfig).
  auto isDefault = [](const StoredAccount& a) { return a.IsDefault; };
  std::optional<std::string> successor;
  if (removed.IsDefault) {
    auto next = std::find_if(accounts.rbegin(), accounts.rend(), isDefault);
    if (next == accounts.rend() && !accounts.empty()) {
      accounts.front().IsDefault = true;
      next = std::prev(accounts.rend());
    }
    successor = next == accounts.rend() ? std::string() : next->User;
  }
  // As in RemoveAllAccounts: the file forgets the account before its token files go.
  if (auto written = writeStoredConfig(ConfigPath, *stored); !written)
    return util::wrap("failed to write config", written.error());
  if (Account && Account->User == user) Account.reset();
  for (const std::string& id : {removed.AccessTokenID, removed.RefreshTokenID})
    if (auto deleted = deleteTokenFile(Cache, id); !deleted)
      return util::wrap("failed to delete token files", deleted.error());
  return successor;
}

util::Result<json> unverifiedClaims(std::string_view token) {
  std::vector<std::string_view> parts;
  std::string_view rest = token;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, dot));
    rest.remove_prefix(dot + 1);
  }
  parts.push_back(rest);
  if (parts.size() != 3)
    return util::fail("token is malformed: token contains an invalid number of segments");
  if (auto header = decodeJSONSegment(parts[0], "header"); !header)
    return std::unexpected(header.error());
  return decodeJSONSegment(parts[1], "claim");
}

std::string Account::Subject() const {
  auto claims = unverifiedClaims(AccessToken);
  if (!claims) return "";
  auto sub = claims->find("sub");
  return sub != claims->end() && sub->is_string() ? sub->get<std::string>() : "";
}

}  // namespace config
