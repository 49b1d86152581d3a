/*
 * Tests where the cache base directory comes from, given which environment variables are set, and
 * how token files are saved, loaded and deleted under its oidc subdirectory, with file modes and
 * error texts checked. It also covers the update-check record, written as compact JSON and read
 * back with bad or missing fields turned into zero or empty values. Each fixture test gets its own
 * scratch directory and a 022 umask, so the expected modes do not depend on the umask of the
 * process running the tests.
 */
#include "config/cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch.h"
#include "support/settings.h"
#include "support/store.h"

namespace {

using testing_store::modeOf;
using testing_store::ScratchDir;
using testing_store::slurp;

// An empty RIZEVEV_CACHE_DIR counts as unset and falls through to XDG_CACHE_HOME, and an empty
// XDG_CACHE_HOME falls through to HOME. A relative RIZEVEV_CACHE_DIR is kept as given, while a
// relative XDG_CACHE_HOME is an error.
TEST(CacheBaseDir, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> cacheDir, xdg, home;
    std::string want;  // a path, or "error: <text>"
  } cases[] = {
      {"rel/cache", "/xdg", "/home/u", "rel/cache"},
      {"", "/xdg", "/home/u", "/xdg/rizevev"},
      {std::nullopt, "", "/home/u", "/home/u/.cache/rizevev"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.cache/rizevev"},
      {std::nullopt, "xdg", "/home/u",
       "error: failed to get cache directory: path in $XDG_CACHE_HOME is relative"},
      {std::nullopt, std::nullopt, std::nullopt,
       "error: failed to get cache directory: neither $XDG_CACHE_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    // Only variables holding a value enter the environment, so nullopt means unset and "" means
    // set but empty.
    for (const auto& [name, value] :
         {std::pair{"RIZEVEV_CACHE_DIR", c.cacheDir}, std::pair{"XDG_CACHE_HOME", c.xdg},
          std::pair{"HOME", c.home}})
      if (value) env[name] = *value;
    auto got = config::cacheBaseDir(testing_store::settingsWith(env));
    // Errors are folded into the same string as paths, so one table covers both outcomes.
    EXPECT_EQ(got ? *got : "error: " + got.error().message, c.want);
  }
}

class TokenFiles : public ::testing::Test {
 protected:
  ScratchDir dir;
  config::CacheDir cache{dir / "cache"};
  // A fixed umask makes the checked 0600 and 0700 modes reproducible whatever the caller's umask
  // is.
  testing_store::Umask mask{022};
};

// Names are 64 lowercase hex characters, and the same content saved twice gets two different
// names, so a name is not derived from the content.
TEST_F(TokenFiles, StoresExactBytesUnderRandomHexNames) {
  auto id = testsupport::saveToken(cache, "tok\nen ");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string path = dir / ("cache/oidc/" + *id);
  // The newline and trailing space survive, so the content is neither trimmed nor converted.
  EXPECT_EQ(slurp(path), "tok\nen ");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "cache/oidc"), 0700u);
  EXPECT_EQ(modeOf(dir / "cache"), 0700u);
  EXPECT_EQ(config::loadTokenFromFile(cache, *id).value(), "tok\nen ");

  auto second = testsupport::saveToken(cache, "tok\nen ");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *id);

  // Deleting succeeds for a missing file and for an empty id alike.
  EXPECT_TRUE(config::deleteTokenFile(cache, *id));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(config::deleteTokenFile(cache, *id)) << "an already deleted file counts as deleted";
  EXPECT_TRUE(config::deleteTokenFile(cache, ""));
}

TEST_F(TokenFiles, LoadFailures) {
  // An empty id fails before any path is built, so the cache directory is not even created.
  auto empty = config::loadTokenFromFile(cache, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "token ID is empty");
  EXPECT_FALSE(std::filesystem::exists(dir / "cache")) << "the disk is not touched";

  auto missing = config::loadTokenFromFile(cache, "abc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to read token file: open " + (dir / "cache/oidc/abc") +
                                         ": no such file or directory");

  // An identifier from a tampered config.json must not reach other files.
  std::ofstream(dir / "cache/secret") << "s";
  // Ids that climb out of the oidc directory or are absolute are refused by both load and delete,
  // and the file one level above oidc remains.
  for (const char* id : {"../secret", "..", "/etc/passwd"}) {
    EXPECT_FALSE(config::loadTokenFromFile(cache, id)) << id;
    EXPECT_FALSE(config::deleteTokenFile(cache, id)) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "cache/secret"));
}

TEST_F(TokenFiles, CacheBaseThatIsAFileIsReported) {
  // A plain file where the cache directory should be makes the mkdir fail with not a directory.
  std::ofstream(dir / "plain") << "x";
  auto id = testsupport::saveToken(config::CacheDir{dir / "plain"}, "t");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "failed to create token cache directory: mkdir " + (dir / "plain") +
                                    ": not a directory");
}

// Every entry under oidc goes, files the store did not write and empty subdirectories included. A
// non-empty subdirectory cannot be removed, and the error names that entry.
TEST_F(TokenFiles, DeleteAllRemovesEveryEntryAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(testsupport::saveToken(cache, "a"));
  std::ofstream(dir / "cache/oidc/foreign.txt") << "f";
  std::filesystem::create_directory(dir / "cache/oidc/empty-dir");
  ASSERT_TRUE(config::deleteAllTokenFiles(cache));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "cache/oidc"));

  std::filesystem::create_directories(dir / "cache/oidc/full/inner");
  auto failed = config::deleteAllTokenFiles(cache);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to delete token file full: remove " +
                                        (dir / "cache/oidc/full") + ": directory not empty");
}

TEST_F(TokenFiles, UpdateCheckRecordRoundTripsInCompactForm) {
  config::WriteUpdateCheck(cache, {1783080309, "2026.07.3<&>"});
  std::string path = dir / "cache/update-check.json";
  EXPECT_EQ(slurp(path),
            R"({"last_check":1783080309,"latest_version":"2026.07.3\u003c\u0026\u003e"})");
  EXPECT_EQ(modeOf(path), 0600u);
  auto record = config::ReadUpdateCheck(cache);
  EXPECT_EQ(record.LastCheck, 1783080309);
  EXPECT_EQ(record.LatestVersion, "2026.07.3<&>");
}

// No case fails the read: each content, or no file at all, maps to the fields expected back.
TEST_F(TokenFiles, UpdateCheckRecordIsReadTolerantly) {
  struct Case {
    std::optional<std::string> content;
    int64_t lastCheck;
    std::string version;
  } cases[] = {
      {std::nullopt, 0, ""},
      {"{}", 0, ""},
      {"{not json", 0, ""},
      {"[1,2]", 0, ""},
      {R"({"last_check":"soon","latest_version":"2026.01.1"})", 0, "2026.01.1"},
      {R"({"last_check":1.5,"latest_version":7})", 0, ""},
      {R"({"last_check":-5,"latest_version":null})", -5, ""},
      {R"({"last_check":99999999999999999999,"latest_version":"v"})", 0, "v"},
  };
  std::string path = dir / "cache/update-check.json";
  for (const auto& c : cases) {
    // The file is removed first, so the no-file case and earlier content cannot leak into the next
    // case.
    std::filesystem::remove(path);
    if (c.content) {
      std::filesystem::create_directories(dir / "cache");
      std::ofstream(path) << *c.content;
    }
    // The record comes back directly with no error value. A field is taken only when it has the
    // right type and fits: a string, a fraction or a number beyond int64 for last_check gives 0,
    // while a valid latest_version in the same object is still kept.
    auto record = config::ReadUpdateCheck(cache);
    EXPECT_EQ(record.LastCheck, c.lastCheck) << c.content.value_or("(no file)");
    EXPECT_EQ(record.LatestVersion, c.version) << c.content.value_or("(no file)");
  }
}

}  // namespace
