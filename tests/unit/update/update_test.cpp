/*
 * Tests version parsing and the release check against a loopback HTTP server. The ReleaseCheck
 * fixture serves a manifest on a free port and points the settings' manifest URL at it and the
 * cache directory at a scratch directory. Each test can change the served status and body between
 * calls. Tests drive fetchManifest, LatestVersion, checkThrottledAt and ReleaseStep, then check
 * three things: the returned value, the update-check record in the cache, and the server's request
 * counter. The last test forks a child onto a pseudo-terminal to see the notice printed after
 * commands.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "config/cache.h"
#include "support/ports.h"
#include "support/scratch.h"
#include "support/settings.h"
#include "support/terminal.h"
#include "update/manifest.h"

namespace {

using testing_store::EnvVar;
using testing_store::ScratchDir;
using testing_store::slurp;

// Components compare numerically, so 07.10 is newer than 07.3 and 07 equals 7, and a missing
// trailing part equals 0. A single leading sign parses, as in +1.-2 against 1.-1. An empty part, a
// letter, a space, a doubled sign, an empty string or a value past the int64 maximum makes a
// version unparseable, and compare then gives 0.
TEST(Versions, ParseAndCompare) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"2026.07.3", "2026.07.10", -1},
      {"2026.07", "2026.07.0", 0},
      {"2026.07.3", "2026.7.3", 0},
      {"2026.08.1", "2026.07.9", 1},
      {"2026.07.x", "2027.01.1", 0},
      {"2026..1", "2027.01.1", 0},
      {"2026.07.3", "", 0},
      {"+1.-2", "1.-1", -1},
      {"1. 2", "2", 0},
      {"+-1", "2", 0},
      {"9223372036854775807", "1", 1},
      {"9223372036854775808", "1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(update::compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
  EXPECT_EQ(update::parseVersion("2026.07.10"), (std::vector<int64_t>{2026, 7, 10}));
  EXPECT_EQ(update::parseVersion("2026.07."), std::nullopt);
}

// A release version has exactly four ASCII digits, a two-digit month and at least one more digit,
// with nothing before or after, so a one-digit month, a suffix, a prefix, full-width digits or a
// five-digit year all fail.
TEST(Versions, ReleaseForm) {
  for (const char* v : {"2026.07.3", "2026.07.123", "0000.00.0"})
    EXPECT_TRUE(update::isReleaseVersion(v)) << v;
  for (const char* v : {"0.0.0-dev", "2026.7.3", "2026.07.", "2026.07.3-rc1", "v2026.07.3",
                        "2026.07.3\n", "２０２６.07.3", "20260.07.3"})
    EXPECT_FALSE(update::isReleaseVersion(v)) << v;
}

// A manifest server on loopback and a scratch cache directory.
class ReleaseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server thread, so the counter and status are atomics that the test
      // can reset and read between requests.
      ++hits;
      res.status = status;
      res.set_content(body, "application/json");
    });
    // Lets a test check that fetchManifest follows a redirect to the manifest.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/version.json");
    });
    // bind_to_any_port picks a free loopback port and returns a non-positive value on failure; the
    // assertion then stops setup before the listener thread starts.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until server.stop(), so it runs on its own thread, and TearDown
    // must stop the server before joining or the join would never return.
    thread = std::thread([this] { server.listen_after_bind(); });
    manifest = base() + "/version.json";
    devNull = open("/dev/null", O_WRONLY);
  }
  void TearDown() override {
    server.stop();
    thread.join();
    close(devNull);
  }
  std::string base() { return "http://127.0.0.1:" + std::to_string(port); }
  // A program of `version` with the manifest server and the scratch cache, and `env` besides.
  util::Settings settings(const std::string& version = "0.0.0-dev",
                          std::map<std::string, std::string> env = {}) const {
    // emplace does not replace keys the caller already set, so a test can point the manifest URL
    // elsewhere and still keep the scratch cache.
    env.emplace("RIZEVEV_CACHE_DIR", cache.value());
    env.emplace("RIZEVEV_VERSION_MANIFEST_URL", manifest);
    return testing_store::settingsWith(env, version);
  }
  void serve(int code, std::string content) {
    status = code;
    body = std::move(content);
  }

  ScratchDir dir;
  config::CacheDir cache{dir / "cache"};
  // libcurl's own proxy rules still come from the environment.
  EnvVar noProxy{"no_proxy", "*"};
  std::string manifest;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int devNull = -1;
  std::atomic<int> hits{0};
  std::atomic<int> status{200};
  std::string body = R"({"version":"2026.07.9","notes":"ignored"})";
};

// A 200 response with text after the JSON object still yields the version, and a non-release
// string is returned unchanged. A non-200 status, an empty or null version and a non-string
// version each produce their own error, and a body that is not JSON fails.
TEST_F(ReleaseCheck, FetchManifestOutcomes) {
  const std::chrono::milliseconds timeout{3000};
  struct Case {
    int status;
    std::string body, want;  // want: the version, or "error: <text>"
  } cases[] = {
      {200, R"({"version":"2026.07.9"} trailing)", "2026.07.9"},
      {200, R"({"version":"not-a-release"})", "not-a-release"},
      {404, R"({"version":"2026.07.9"})", "error: unexpected status 404 fetching version manifest"},
      {200, R"({"version":""})", "error: version manifest contained no version"},
      {200, "null", "error: version manifest contained no version"},
      {200, R"({"version":5})", "error: version manifest: \"version\" is not a string"},
  };
  for (const auto& c : cases) {
    serve(c.status, c.body);
    auto got = update::fetchManifest(settings(), timeout);
    EXPECT_EQ(got ? *got : "error: " + got.error().message, c.want) << c.body;
  }
  serve(200, "<html>");
  EXPECT_FALSE(update::fetchManifest(settings(), timeout));

  serve(200, R"({"version":"2026.08.1"})");
  // The explicit URL here wins over the fixture's default, and the redirecting route serves it.
  const auto moved = settings("0.0.0-dev", {{"RIZEVEV_VERSION_MANIFEST_URL", base() + "/moved"}});
  EXPECT_EQ(update::fetchManifest(moved, timeout).value_or("failed"), "2026.08.1");

  // An unreachable manifest: a loopback port nobody listens on.
  std::string unreachable =
      "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/version.json";
  auto failed = update::fetchManifest(
      settings("0.0.0-dev", {{"RIZEVEV_VERSION_MANIFEST_URL", unreachable}}), timeout);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Get \"" + unreachable + "\": "))
      << failed.error().message;
}

// A successful LatestVersion stores the fetched version with a positive check time. A failing one
// (status 500) leaves the record written just before it unchanged, LastCheck of 42 included.
TEST_F(ReleaseCheck, LatestVersionRecordsOnlySuccess) {
  auto latest = update::LatestVersion(settings(), std::chrono::seconds(5));
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, "2026.07.9");
  auto record = config::ReadUpdateCheck(cache);
  EXPECT_EQ(record.LatestVersion, "2026.07.9");
  EXPECT_GT(record.LastCheck, 0);

  config::WriteUpdateCheck(cache, {42, "2026.01.1"});
  serve(500, "");
  EXPECT_FALSE(update::LatestVersion(settings(), std::chrono::seconds(5)));
  EXPECT_EQ(config::ReadUpdateCheck(cache).LastCheck, 42);
}

// now is fixed, so every record age is exact. A record 86399 s old is reused without a request,
// one 86400 s old leads to a fetch, and one dated in the future counts as fresh. The pair is the
// version to announce and whether to announce it. A failed fetch rewrites the record dated now and
// keeps any earlier version. A development build, opt-out, CI or onDevNull false returns nothing
// without a request, and any value, even false, counts.
TEST_F(ReleaseCheck, ThrottledCheck) {
  const int64_t now = 1783080309;
  const std::string recordPath = dir / "cache/update-check.json";
  struct Case {
    const char* name;
    std::string current = "2026.07.3";
    std::optional<config::UpdateCheckCache> record = std::nullopt;
    int manifestStatus = 200;
    bool onDevNull = true;
    const char* optOut = nullptr;
    const char* ci = nullptr;
    int wantHits;
    std::pair<std::string, bool> want;
    std::optional<config::UpdateCheckCache> recordAfter = std::nullopt;
  } cases[] = {
      {.name = "no record: fetch and record",
       .wantHits = 1,
       .want = {"2026.07.9", true},
       .recordAfter = config::UpdateCheckCache{now, "2026.07.9"}},
      {.name = "checked 86399 s ago: no fetch",
       .record = config::UpdateCheckCache{now - 86399, "2026.07.5"},
       .wantHits = 0,
       .want = {"2026.07.5", true}},
      {.name = "checked 86400 s ago: fetch",
       .record = config::UpdateCheckCache{now - 86400, "2026.07.5"},
       .wantHits = 1,
       .want = {"2026.07.9", true},
       .recordAfter = config::UpdateCheckCache{now, "2026.07.9"}},
      {.name = "record in the future: no fetch",
       .record = config::UpdateCheckCache{now + 999, "2026.07.5"},
       .wantHits = 0,
       .want = {"2026.07.5", true}},
      {.name = "oldest record cannot overflow",
       .record = config::UpdateCheckCache{std::numeric_limits<int64_t>::min(), ""},
       .wantHits = 1,
       .want = {"2026.07.9", true},
       .recordAfter = config::UpdateCheckCache{now, "2026.07.9"}},
      {.name = "manifest fails: recorded version, dated now so the next try waits a day",
       .record = config::UpdateCheckCache{now - 90000, "2026.07.5"},
       .manifestStatus = 404,
       .wantHits = 1,
       .want = {"2026.07.5", true},
       .recordAfter = config::UpdateCheckCache{now, "2026.07.5"}},
      {.name = "manifest fails without record: the failure is recorded",
       .manifestStatus = 404,
       .wantHits = 1,
       .want = {"", false},
       .recordAfter = config::UpdateCheckCache{now, ""}},
      {.name = "already latest", .current = "2026.07.9", .wantHits = 1, .want = {"", false}},
      {.name = "development build",
       .current = "0.0.0-dev",
       .record = config::UpdateCheckCache{now, "2026.07.5"},
       .wantHits = 0,
       .want = {"", false}},
      {.name = "stderr is a regular file",
       .record = config::UpdateCheckCache{now, "2026.07.5"},
       .onDevNull = false,
       .wantHits = 0,
       .want = {"", false}},
      {.name = "opted out",
       .record = config::UpdateCheckCache{now, "2026.07.5"},
       .optOut = "false",
       .wantHits = 0,
       .want = {"", false}},
      {.name = "CI",
       .record = config::UpdateCheckCache{now, "2026.07.5"},
       .ci = "false",
       .wantHits = 0,
       .want = {"", false}},
  };
  for (const auto& c : cases) {
    // Each case starts from its own record state, so the previous case's record is removed first.
    std::filesystem::remove(recordPath);
    if (c.record) config::WriteUpdateCheck(cache, *c.record);
    serve(c.manifestStatus, R"({"version":"2026.07.9"})");
    hits = 0;
    std::map<std::string, std::string> env;
    if (c.optOut) env["RIZEVEV_NO_UPDATE_CHECK"] = c.optOut;
    if (c.ci) env["CI"] = c.ci;
    auto got = update::checkThrottledAt(settings(c.current, env), c.onDevNull, now);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(hits, c.wantHits) << c.name;
    if (c.recordAfter) {
      auto after = config::ReadUpdateCheck(cache);
      EXPECT_EQ(after.LastCheck, c.recordAfter->LastCheck) << c.name;
      EXPECT_EQ(after.LatestVersion, c.recordAfter->LatestVersion) << c.name;
    }
  }
}

// Skips from each ESC through the next 'm' and drops every carriage return, so
// \x1b[1mok\x1b[0m\r\n becomes ok\n. An ESC with no later 'm' drops the rest of the text.
std::string plain(std::string text) {
  // Drop colour sequences and the terminal's carriage returns.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
    } else if (text[i] != '\r') {
      out += text[i];
    }
  }
  return out;
}

// With the version flag set, ReleaseStep prints one of four messages: could not check when the
// fetch fails, the latest release for a development build, an upgrade notice for an older version,
// or latest for an equal or newer one.
TEST_F(ReleaseCheck, VersionFlagReportsOneOfFourOutcomes) {
  const std::string install = "https://docs.vesk.cloud/quickstart/#install-the-cli";
  struct Case {
    std::string version;
    int status;
    std::string want;
  } cases[] = {
      {"2026.07.3", 404, "\n⚠ Could not check for updates.\n"},
      {"0.0.0-dev", 200, "\nℹ Latest released version: 2026.07.9\n"},
      {"2026.07.3", 200, "\nℹ A new version is available: 2026.07.9\nUpgrade: " + install + "\n"},
      {"2026.07.9", 200, "\n✓ You are on the latest version.\n"},
      {"2026.08.1", 200, "\n✓ You are on the latest version.\n"},
  };
  for (const auto& c : cases) {
    serve(c.status, R"({"version":"2026.07.9"})");
    config::WriteUpdateCheck(cache, {0, "2099.01.1"});  // a known newer release adds no notice here
    StringTerminal io;
    update::ReleaseStep(true, settings(c.version), io.term);
    EXPECT_EQ(plain(io.err.str()), c.want) << c.version;
  }
}

// The record is dated now, so the step after a command reuses its version without a request, as
// the zero hits at the end confirm. The child gets the slave side of a pseudo-terminal as stderr,
// and the parent reads the output from the master side.
TEST_F(ReleaseCheck, NoticeAfterCommandsOnATerminal) {
  config::WriteUpdateCheck(cache, {static_cast<int64_t>(std::time(nullptr)), "2026.07.9"});
  const auto released = settings("2026.07.3");
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    update::ReleaseStep(false, released, visual::processTerminal(released));
    // _exit skips atexit handlers and static destructors, so the forked copy of the test process
    // does not run them.
    _exit(0);
  }
  int exitStatus = 0;
  waitpid(pid, &exitStatus, 0);
  ASSERT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
  std::string out;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  // Reading starts only after the child has exited, so the notice must fit in the terminal's
  // buffer. The loop stops after 200 ms with nothing readable, or when read returns 0 or an error.
  while (poll(&p, 1, 200) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(master);
  close(slave);
  EXPECT_EQ(plain(out),
            "\nℹ A new version of veskctl is available: 2026.07.9 (you have 2026.07.3)\n"
            "Upgrade: https://docs.vesk.cloud/quickstart/#install-the-cli\n");
  EXPECT_EQ(hits, 0);
}

}  // namespace
