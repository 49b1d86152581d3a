/*
 * Tests the account store: where the config directory is found, how config.json is created,
 * parsed, validated and rewritten, and how accounts and their token files in the cache are chosen,
 * saved and removed. Saving writes the token files and then the config document, and the tests
 * check that a failed document write leaves the old document and tokens in place and removes the
 * new token files. Other tests cover the store lock, which a process can take again while holding
 * it and which waits a bounded time for another holder, loading while another thread renews
 * tokens, and reading a token's subject.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/cache.h"
#include "config/lock.h"
#include "logger/logger.h"
#include "support/scratch.h"
#include "support/settings.h"
#include "support/store.h"

namespace {

using testing_store::modeOf;
using testing_store::ScratchDir;
using testing_store::slurp;

// The exact text written on first use: two-space indentation, an empty accounts array and no
// trailing newline.
const char kFirstUse[] = "{\n  \"accounts\": []\n}";

// An empty RIZEVEV_CONFIG_DIR falls back to HOME/.config/rizevev, a relative value is kept as
// given, and an empty HOME with no override is an error.
TEST(LoadPreferences, ConfigDirectoryFromTheEnvironmentOrHome) {
  const struct {
    std::map<std::string, std::string> env;
    std::string want;  // the directory, or "error: <text>"
  } cases[] = {
      {{{"RIZEVEV_CONFIG_DIR", "rel/conf"}, {"HOME", "/home/u"}}, "rel/conf"},
      {{{"RIZEVEV_CONFIG_DIR", ""}, {"HOME", "/home/u"}}, "/home/u/.config/rizevev"},
      {{{"RIZEVEV_CONFIG_DIR", "/conf"}}, "/conf"},
      {{{"HOME", ""}}, "error: $HOME is not defined"},
  };
  const auto text = [](const config::CacheDir& d) {
    return d ? *d : "error: " + d.error().message;
  };
  for (const auto& c : cases) {
    const auto settings = testing_store::settingsWith(c.env);
    auto got = config::LoadPreferences(settings);
    EXPECT_EQ(got ? got->ConfigDir : "error: " + got.error().message, c.want);
    // The cache directory comes along, a failure to name it included.
    if (got) {
      // The cache directory is carried as a result of its own, so a cache failure does not stop
      // the config directory from loading; both ways of naming it must agree.
      EXPECT_EQ(text(got->Cache), text(config::cacheBaseDir(settings)));
    }
  }
}

// Each test gets fresh config and cache directories inside its own scratch directory.
class Store : public ::testing::Test {
 protected:
  ScratchDir dir;
  testing_store::Umask mask{022};
  config::Preferences prefs{dir / "config", dir / "cache"};
  std::string path = dir / "config/config.json";

  void writeConfig(const std::string& text) {
    std::filesystem::create_directories(prefs.ConfigDir);
    std::ofstream(path) << text;
  }
  std::string tokenFile(const std::string& id) { return dir / ("cache/oidc/" + id); }
  std::string token(const std::string& text) {
    return testsupport::saveToken(prefs.Cache, text).value();
  }
  // A failed load is reported as a test failure and an empty Config is returned so the test can go
  // on.
  config::Config load(const std::string& account = "") {
    auto loaded = config::LoadConfig(prefs, config::CmdOptions{account});
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : config::Config{};
  }
  // The text of the fatal log line that a failed load ends with.
  std::string loadError(const std::string& account = "") {
    auto loaded = config::LoadConfig(prefs, config::CmdOptions{account});
    return loaded ? "" : loaded.error().message;
  }
};

// Missing directories are created with 0755 and the document with 0644 under the 022 umask.
TEST_F(Store, FirstUseCreatesDirectoryAndDocument) {
  prefs.ConfigDir = dir / "config/nested";
  auto cfg = load();
  std::string file = prefs.ConfigDir + "/config.json";
  EXPECT_EQ(cfg.ConfigPath, file);
  EXPECT_FALSE(cfg.Account);
  EXPECT_EQ(cfg.ProjectID, "");
  EXPECT_EQ(slurp(file), kFirstUse);
  EXPECT_EQ(modeOf(file), 0644u);
  EXPECT_EQ(modeOf(dir / "config"), 0755u);
  EXPECT_EQ(modeOf(prefs.ConfigDir), 0755u);
}

// Empty optional fields and a false isDefault are omitted, and <, & and > are escaped. A missing
// account list encodes as null, an empty one as [].
TEST(StoredConfigFormat, EncodesByteForByte) {
  config::StoredConfig full;
  full.Accounts = {{"alice@example.com", "aaa", "rrr", "2026-07-03T14:05:09+02:00", true},
                   {"bob", "bbb", "", "", false}};
  full.ProjectID = "proj-<&>";
  EXPECT_EQ(config::encodeStoredConfig(full), R"({
  "accounts": [
    {
      "user": "alice@example.com",
      "accessTokenId": "aaa",
      "refreshTokenId": "rrr",
      "expiry": "2026-07-03T14:05:09+02:00",
      "isDefault": true
    },
    {
      "user": "bob",
      "accessTokenId": "bbb"
    }
  ],
  "projectId": "proj-\u003c\u0026\u003e"
})");
  EXPECT_EQ(config::encodeStoredConfig({std::nullopt, ""}), "{\n  \"accounts\": null\n}");
  EXPECT_EQ(config::encodeStoredConfig({std::vector<config::StoredAccount>{}, ""}), kFirstUse);
}

// The unattended accounts name their credential's file after the Parts' keys;
// readers that do not know the keys drop them, so they stay optional.
TEST_F(Store, UnattendedAccountsRoundTrip) {
  // keyFile and federatedTokenFile set the credential kind, and the byte-for-byte round trip shows
  // encoding writes them back where they were read.
  const std::string document = R"({
  "accounts": [
    {
      "user": "ci-bot",
      "accessTokenId": "aaa",
      "expiry": "2026-07-03T14:05:09Z",
      "isDefault": true,
      "keyFile": "/keys/ci.json"
    },
    {
      "user": "repo:acme/web",
      "accessTokenId": "bbb",
      "federatedTokenFile": "/run/ci/token"
    }
  ]
})";
  writeConfig(document);
  auto stored = config::readStoredConfig(path);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ((*stored->Accounts)[0].Source.kind, config::CredentialKind::KeyFile);
  EXPECT_EQ((*stored->Accounts)[1].Source.kind, config::CredentialKind::Federated);
  EXPECT_EQ((*stored->Accounts)[1].Source.file, "/run/ci/token");
  EXPECT_EQ(config::encodeStoredConfig(*stored), document);
}

// Unknown keys at both levels are dropped when the file is rewritten, and a null refreshTokenId or
// false isDefault disappears; a null accounts list stays null rather than becoming [].
TEST_F(Store, RewriteKeepsNullListAndDropsUnknownKeys) {
  writeConfig(R"({"accounts": null, "theme": "dark", "projectId": "p1"})");
  auto cfg = load();
  ASSERT_TRUE(cfg.SetProjectID("p2"));
  EXPECT_EQ(slurp(path), "{\n  \"accounts\": null,\n  \"projectId\": \"p2\"\n}");

  // The file is changed after cfg was loaded; the rewrite shows account u, so SetProjectID rereads
  // the file rather than writing from cfg's copy.
  writeConfig(R"({"accounts": [{"user": "u", "accessTokenId": "a", "color": 1,
                  "refreshTokenId": null, "isDefault": false}], "x": {}})");
  ASSERT_TRUE(cfg.SetProjectID("p3"));
  EXPECT_EQ(slurp(path), R"({
  "accounts": [
    {
      "user": "u",
      "accessTokenId": "a"
    }
  ],
  "projectId": "p3"
})");
}

// A nullptr error only requires the invalid config prefix, for syntax errors whose exact wording
// is left open.
TEST_F(Store, MalformedDocumentsAreRejected) {
  struct Case {
    const char* content;
    const char* error;  // the expected text, or nullptr for any "invalid config: " text
  } cases[] = {
      {"", nullptr},
      {"{\"accounts\": [}", nullptr},
      {"{} trailing", nullptr},
      {"[]", "invalid config: the document must be a JSON object"},
      {"null", "invalid config: the document must be a JSON object"},
      {R"({"accounts": 5})", "invalid config: accounts must be an array"},
      {R"({"accounts": [1]})", "invalid config: accounts[0] must be an object"},
      {R"({"accounts": [{}, {"user": 3}]})", "invalid config: accounts[1].user must be a string"},
      {R"({"accounts": [{"isDefault": "yes"}]})",
       "invalid config: accounts[0].isDefault must be a boolean"},
      {R"({"projectId": ["p"]})", "invalid config: projectId must be a string"},
      {R"({"accounts": [{"keyFile": "/k", "federatedTokenFile": "/t"}]})",
       "invalid config: accounts[0].keyFile and federatedTokenFile exclude each other"},
  };
  for (const auto& c : cases) {
    writeConfig(c.content);
    auto got = config::readStoredConfig(path);
    ASSERT_FALSE(got) << c.content;
    if (c.error)
      EXPECT_EQ(got.error().message, c.error);
    else
      EXPECT_TRUE(got.error().message.starts_with("invalid config: ")) << got.error().message;
  }
}

// Each message carries the [config] prefix of the fatal log line.
TEST_F(Store, LoadFailuresGiveTheFatalLineText) {
  writeConfig("{\"accounts\": [");
  EXPECT_THAT(loadError(),
              ::testing::MatchesRegex("\\[config\\] failed to read config: invalid config: .*$"));
  EXPECT_EQ(slurp(path), "{\"accounts\": [") << "an unreadable file is never overwritten";

  writeConfig(R"({"accounts": [{"user": "alice", "accessTokenId": "x", "isDefault": true}]})");
  EXPECT_THAT(loadError("carol"),
              ::testing::MatchesRegex("\\[config\\] selected account carol not configured$"));

  // A plain file where a directory should be makes reading fail with not a directory.
  std::ofstream(dir / "plain") << "x";
  prefs.ConfigDir = dir / "plain/rizevev";
  EXPECT_THAT(loadError(),
              ::testing::MatchesRegex(
                  "\\[config\\] failed to read config: open .*/plain/rizevev/config.json: not a "
                  "directory$"));

  // A missing file is created, but this one is a link into a missing directory.
  prefs.ConfigDir = dir / "linked";
  std::filesystem::create_directories(prefs.ConfigDir);
  // The dangling link makes the file look missing, so loading tries to create it and the write
  // through the link fails.
  std::filesystem::create_symlink(dir / "gone/config.json", prefs.ConfigDir + "/config.json");
  EXPECT_THAT(loadError(),
              ::testing::MatchesRegex(
                  "\\[config\\] could not write default config: open .*/gone/config.json: no such "
                  "file or directory$"));

  // The plain file is replaced by a directory holding a file named sub, so both reading and
  // creating the directory below sub fail; the regex accepts either message.
  prefs.ConfigDir = dir / "plain/sub/rizevev";
  std::filesystem::remove(dir / "plain");
  std::filesystem::create_directories(dir / "plain");
  std::ofstream(dir / "plain/sub") << "x";
  EXPECT_THAT(loadError(),
              ::testing::MatchesRegex(
                  "\\[config\\] (failed to read config|could not create veskctil config "
                  "directory): .*not a directory$"));
}

TEST_F(Store, ChoosesTheAccountInEffect) {
  // Token files are saved first so that the document can name their real ids.
  std::string a = token("alice-access"), ar = token("alice-refresh"), b = token("bob-access");
  writeConfig(R"({"accounts": [
    {"user": "alice", "accessTokenId": ")" +
              a + R"(", "refreshTokenId": ")" + ar +
              R"(", "expiry": "2026-01-01T00:00:00Z", "isDefault": true},
    {"user": "bob", "accessTokenId": ")" +
              b + R"(", "refreshTokenId": "vanished"}],
    "projectId": "proj-1"})");

  auto byDefault = load();
  ASSERT_TRUE(byDefault.Account);
  EXPECT_EQ(byDefault.Account->User, "alice");
  EXPECT_EQ(byDefault.Account->AccessToken, "alice-access");
  EXPECT_EQ(byDefault.Account->RefreshToken, "alice-refresh");
  EXPECT_EQ(byDefault.Account->Expiry, "2026-01-01T00:00:00Z");
  EXPECT_EQ(byDefault.ProjectID, "proj-1");

  // The account flag overrides isDefault, and names match case-sensitively, as the Bob lookup
  // shows.
  auto byFlag = load("bob");
  ASSERT_TRUE(byFlag.Account);
  EXPECT_EQ(byFlag.Account->User, "bob");
  EXPECT_EQ(byFlag.Account->RefreshToken, "") << "an unreadable refresh token is just empty";

  EXPECT_EQ(loadError("Bob"), "[config] selected account Bob not configured");
}

TEST_F(Store, LaterDefaultWinsAndNoDefaultMeansSignedOut) {
  std::string a = token("a"), b = token("b");
  writeConfig(R"({"accounts": [{"user": "alice", "accessTokenId": ")" + a +
              R"(", "isDefault": true}, {"user": "bob", "accessTokenId": ")" + b +
              R"(", "isDefault": true}]})");
  // With two defaults, the later entry in the list wins.
  EXPECT_EQ(load().Account.value().User, "bob");

  writeConfig(R"({"accounts": [{"user": "alice", "accessTokenId": ")" + a + R"("}]})");
  // An account without isDefault is never picked on its own, so nothing is in effect.
  EXPECT_FALSE(load().Account);
}

TEST_F(Store, MissingAccessTokenMeansSignedOutWithADebugLine) {
  std::string a = token("a");
  writeConfig(R"({"accounts": [{"user": "alice", "accessTokenId": ")" + a +
              R"(", "isDefault": true}]})");
  std::filesystem::remove(tokenFile(a));
  // Debug lines go to stdout, so stdout is captured around the load; the line starts with the
  // source location.
  logger::EnableDebug();
  ::testing::internal::CaptureStdout();
  auto cfg = load();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cfg.Account);
  EXPECT_NE(out.find("config.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("Selected account: alice (default: true)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to load access token for alice: failed to read token file: open " +
                     tokenFile(a) + ": no such file or directory\n"),
            std::string::npos)
      << out;
}

TEST_F(Store, SaveAccountSequence) {
  auto cfg = load();
  // The project is set before any account, so the checks below show that account saves keep it.
  ASSERT_TRUE(cfg.SetProjectID("proj-1"));
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "acc-1", "ref-1", "2026-07-03T14:05:09Z"}));
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"bob", "acc-b", "", ""}));
  auto before = cfg.GetAccounts().value();
  ASSERT_EQ(before.size(), 2u);
  // The first account saved becomes the default; the next one does not.
  EXPECT_TRUE(before[0].IsDefault);
  EXPECT_FALSE(before[1].IsDefault);
  EXPECT_EQ(slurp(tokenFile(before[0].AccessTokenID)), "acc-1");
  EXPECT_EQ(slurp(tokenFile(before[0].RefreshTokenID)), "ref-1");
  EXPECT_EQ(before[1].RefreshTokenID, "");

  // A refresh of alice without a new refresh token.
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "acc-2", "", "2026-07-03T15:05:09Z"}));
  // Saving an existing user replaces its entry in place: a new access token id, the old token
  // files deleted, and an empty refresh token removing the refresh id instead of keeping the old
  // one.
  auto after = cfg.GetAccounts().value();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].User, "alice");
  EXPECT_TRUE(after[0].IsDefault);
  EXPECT_NE(after[0].AccessTokenID, before[0].AccessTokenID);
  EXPECT_EQ(after[0].RefreshTokenID, "");
  EXPECT_EQ(after[0].Expiry, "2026-07-03T15:05:09Z");
  EXPECT_FALSE(std::filesystem::exists(tokenFile(before[0].AccessTokenID)));
  EXPECT_FALSE(std::filesystem::exists(tokenFile(before[0].RefreshTokenID)));
  EXPECT_EQ(slurp(tokenFile(after[0].AccessTokenID)), "acc-2");
  EXPECT_EQ(slurp(path).find("refreshTokenId"), std::string::npos);
  EXPECT_NE(slurp(path).find("\"projectId\": \"proj-1\""), std::string::npos);

  // cfg itself is updated, not only the file, and a fresh load agrees.
  ASSERT_TRUE(cfg.Account);
  EXPECT_EQ(cfg.Account->User, "alice");
  EXPECT_EQ(cfg.Account->AccessToken, "acc-2");
  EXPECT_EQ(cfg.ProjectID, "proj-1");
  EXPECT_EQ(load().Account.value().AccessToken, "acc-2");
}

TEST_F(Store, FailedConfigWriteKeepsTheOldTokensAndRemovesTheNewOnes) {
  auto cfg = load();
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "acc-1", "ref-1", ""}));
  std::string before = slurp(path);
  // Counts the token files so the test can see that the newly written ones were removed after the
  // failure.
  auto tokensBefore = std::distance(std::filesystem::directory_iterator(dir / "cache/oidc"), {});

  // Files may not grow beyond a token's size: the token files are written, the config is not.
  struct rlimit old;
  // A 64-byte file size limit lets the small token files through but not the config document.
  // SIGXFSZ is ignored so the oversized write fails with an error instead of ending the process;
  // both the limit and the handler are restored right after the call.
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 64;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  auto saved = testsupport::saveAccount(cfg, {"alice", "acc-2", "ref-2", ""});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to write config: write " + path + ": file too large");
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cache/oidc"), {}),
            tokensBefore);
  // Both a fresh load and the in-memory cfg still use the old access token.
  EXPECT_EQ(load().Account.value().AccessToken, "acc-1");
  EXPECT_EQ(cfg.Account->AccessToken, "acc-1");
}

// The program never writes a file that it would refuse to read (4 MiB): the
// change fails, and the file, the tokens and the account in effect stay.
TEST_F(Store, NothingIsWrittenPastTheReadLimit) {
  auto cfg = load();
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "acc-1", "ref-1", ""}));
  const std::string before = slurp(path);
  auto tokensBefore = std::distance(std::filesystem::directory_iterator(dir / "cache/oidc"), {});

  // A user name of 4 << 20 = 4194304 bytes alone exceeds the limit. The project id is 100 bytes
  // short of it, but the rest of the document, with an account and its token ids, is longer than
  // 100 bytes, so that write is refused too.
  auto saved = testsupport::saveAccount(cfg, {std::string(4 << 20, 'u'), "acc-2", "ref-2", ""});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to write config: write " + path + ": larger than 4 MiB");
  auto project = cfg.SetProjectID(std::string((4 << 20) - 100, 'p'));
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().message,
            "failed to write config: write " + path + ": larger than 4 MiB");

  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cache/oidc"), {}),
            tokensBefore);
  // Neither failure changed cfg.
  EXPECT_EQ(cfg.Account->AccessToken, "acc-1");
  EXPECT_EQ(cfg.ProjectID, "");
  EXPECT_EQ(load().Account.value().AccessToken, "acc-1");
}

TEST_F(Store, ProjectIDIsStoredVerbatimAndCleared) {
  auto cfg = load();
  // Quotes and angle brackets are stored and read back unchanged.
  ASSERT_TRUE(cfg.SetProjectID("not a \"project\" <id>"));
  EXPECT_EQ(cfg.ProjectID, "not a \"project\" <id>");
  EXPECT_EQ(load().ProjectID, "not a \"project\" <id>");
  ASSERT_TRUE(cfg.ClearProjectID());
  EXPECT_EQ(cfg.ProjectID, "");
  // Clearing drops the projectId key, leaving the first-use document.
  EXPECT_EQ(slurp(path), kFirstUse);

  // With the file gone, SetProjectID fails on reading instead of creating the file, and cfg keeps
  // its old project.
  std::filesystem::remove(path);
  auto failed = cfg.SetProjectID("proj-2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "failed to read config: open " + path + ": no such file or directory");
  EXPECT_EQ(cfg.ProjectID, "") << "only a stored project becomes the project in effect";
}

TEST_F(Store, RemoveAllAccountsKeepsTheProject) {
  auto cfg = load();
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "a", "r", ""}));
  ASSERT_TRUE(cfg.SetProjectID("proj-1"));
  // A file the store did not write is removed too, since removal deletes every entry in oidc.
  std::ofstream(dir / "cache/oidc/foreign") << "f";
  ASSERT_TRUE(cfg.RemoveAllAccounts());
  EXPECT_FALSE(cfg.Account);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "cache/oidc"));
  EXPECT_EQ(slurp(path), "{\n  \"accounts\": [],\n  \"projectId\": \"proj-1\"\n}");

  // A token file that cannot be deleted: the file has already forgotten the accounts.
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"bob", "b", "", ""}));
  // A non-empty directory in oidc makes the token deletion fail after the document was rewritten,
  // so the accounts are gone even though an error comes back.
  std::filesystem::create_directories(dir / "cache/oidc/busy/inner");
  auto failed = cfg.RemoveAllAccounts();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with(
      "failed to delete token files: failed to delete token file busy: remove "))
      << failed.error().message;
  EXPECT_EQ(slurp(path), "{\n  \"accounts\": [],\n  \"projectId\": \"proj-1\"\n}");
  EXPECT_FALSE(cfg.Account);
}

TEST_F(Store, RemoveAllAccountsThatCannotWriteKeepsEveryToken) {
  auto cfg = load();
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "a", "r", ""}));
  std::string before = slurp(path);

  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit tiny = old;
  // A 4-byte limit is below any document, so the rewrite fails, and no token file is deleted
  // afterwards.
  tiny.rlim_cur = 4;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto failed = cfg.RemoveAllAccounts();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to write config: write " + path + ": file too large");
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(load().Account.value().RefreshToken, "r");  // still signed in, tokens intact
}

TEST_F(Store, StoreLockIsReentrantAndItsWaitIsBounded) {
  const std::string lockPath = dir / "cache/store.lock";
  {
    // Taking the lock creates store.lock with mode 0600.
    auto outer = config::StoreLock::acquire(prefs.Cache);
    ASSERT_TRUE(outer) << outer.error().message;
    EXPECT_EQ(modeOf(lockPath), 0600u);
    // A nested holder in the same process does not wait for itself...
    ASSERT_TRUE(config::StoreLock::acquire(prefs.Cache, std::chrono::milliseconds(0)));
    // ...and leaving it does not release the outer hold.
    auto other = config::FileLock::tryLock(prefs.Cache, "store.lock");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
  }

  // Even within this process a FileLock counts as another holder, so StoreLock waits for it.
  auto elsewhere =
      config::FileLock::lock(prefs.Cache, "store.lock", std::nullopt);  // another holder
  ASSERT_TRUE(elsewhere);
  const auto start = std::chrono::steady_clock::now();
  // The wait lasts at least the 100 ms given, and the error names the lock path and the time
  // waited.
  auto waited = config::StoreLock::acquire(prefs.Cache, std::chrono::milliseconds(100));
  ASSERT_FALSE(waited);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(waited.error().message,
            "failed to lock the account store: another rizevev process has held " + lockPath +
                " for 100ms");
  { auto released = std::move(*elsewhere); }
  // Once the other holder's lock is moved out and destroyed, a zero wait succeeds.
  EXPECT_TRUE(config::StoreLock::acquire(prefs.Cache, std::chrono::milliseconds(0)));
}

// Loading takes no lock: a renewal elsewhere may replace the token files that
// the file named a moment ago, which must not look like being signed out.
TEST_F(Store, LoadingWhileTokensAreReplacedFindsTheAccount) {
  auto cfg = load();
  ASSERT_TRUE(testsupport::saveAccount(cfg, {"alice", "acc-0", "ref-0", ""}));
  std::atomic<bool> renewing = true;
  // The renewer saves 40 times through its own copy of cfg, while the main thread loads in a loop
  // until it finishes, counting each load that fails, finds no account or lacks the refresh token.
  std::thread renewer([&, other = cfg]() mutable {
    for (int i = 1; i <= 40; ++i) {
      EXPECT_TRUE(testsupport::saveAccount(
          other, {"alice", "acc-" + std::to_string(i), "ref-" + std::to_string(i), ""}));
    }
    renewing = false;
  });
  int loads = 0, signedOut = 0;
  while (renewing) {
    auto loaded = config::LoadConfig(prefs, {});
    ++loads;
    if (!loaded || !loaded->Account || loaded->Account->RefreshToken.empty()) ++signedOut;
  }
  renewer.join();
  EXPECT_EQ(signedOut, 0) << "of " << loads << " loads";
}

// Encodes bytes as base64url without padding: each byte adds 8 bits to the buffer and every 6 full
// bits emit a character, with leftover bits left-aligned into a last one. For "a" (0x61), 0x61 >>
// 2 = 24 gives 'Y', then 2 bits remain and (0x61 << 4) & 0x3F = 16 gives 'Q', so "YQ".
std::string base64url(const std::string& in) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) out += alphabet[(buffer >> (bits -= 6)) & 0x3F];
  }
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

// Builds a three-part token from a fixed header, the given claims and a fixed third segment.
std::string jwt(const std::string& claims) {
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims) + ".c2ln";
}

// The subject is sub only when it is a string inside a decodable token; a numeric sub or an opaque
// token gives an empty string.
TEST(AccountSubject, IsTheAccessTokensSubWhenItHasOne) {
  EXPECT_EQ(config::Account({"u", jwt(R"({"sub":"user-1"})"), "", ""}).Subject(), "user-1");
  EXPECT_EQ(config::Account({"u", jwt(R"({"sub":7})"), "", ""}).Subject(), "");
  EXPECT_EQ(config::Account({"u", "opaque-token", "", ""}).Subject(), "");
}

}  // namespace
