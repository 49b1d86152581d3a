// The command frame, the configuration file and the config commands, run as
// a user would run them.
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "e2e.h"

namespace {

using e2e::modeOf;
using e2e::slurp;
using e2e::spit;

// The closing section of every command's usage text, reused to build the expected usage below.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "  -a, --account string      account name to use\n"
    "  -p, --project-id string   project ID to use\n"
    "  -v, --verbose             enable debug logging\n";

// The timestamp that starts a fatal log line, anchored at the start so that the bracketed tag must
// follow it directly.
const std::string kFatalPrefix = R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

// A plain sandbox: the tests check both output streams and whether the configuration directory was
// created.
class Frame : public e2e::Sandbox {};

TEST_F(Frame, VersionPrintsTheVersionLineAndDoesNotTouchTheConfiguration) {
  auto r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("rizevev 0.0.0-dev\n")) << r.out;
  // --version must not create the configuration directory.
  EXPECT_FALSE(std::filesystem::exists(configDir));
}

TEST_F(Frame, RootAndGroupsAlonePrintHelp) {
  // With no arguments, root help goes to standard output with status 0 and nothing on standard
  // error.
  auto root = run({});
  EXPECT_EQ(root.status, 0);
  EXPECT_TRUE(root.out.starts_with(
      "rizevev allows you to interact with resources in your vesk infrastructure\n\nUsage:\n"
      "  rizevev [command]\n"))
      << root.out;
  EXPECT_EQ(root.err, "");

  auto group = run({"config"});
  EXPECT_EQ(group.status, 0);
  EXPECT_TRUE(
      group.out.starts_with("Manage veskctl configuration\n\nUsage:\n  rizevev config [command]\n"))
      << group.out;

  auto dns = run({"dns"});
  EXPECT_EQ(dns.status, 0);
  EXPECT_TRUE(dns.out.starts_with("Manage DNS zones and records\n\nUsage:")) << dns.out;
  EXPECT_EQ(dns.err, "");
  EXPECT_FALSE(std::filesystem::exists(configDir));
}

// A mistyped word fails under every group as under the root: a script must not
// take a command that did nothing for a success.
TEST_F(Frame, UnknownCommandUnderAnyGroupIsAnError) {
  // Each case pairs arguments with the exact standard error; every one must exit with 1 and leave
  // standard output empty.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"foo"},
       "Error: unknown command \"foo\" for \"rizevev\"\nRun 'rizevev --help' for usage.\n"},
      {{"confg"},
       "Error: unknown command \"confg\" for \"rizevev\"\n\nDid you mean this?\n\tconfig\n\n"
       "Run 'rizevev --help' for usage.\n"},
      {{"config", "foo"},
       "Error: unknown command \"foo\" for \"rizevev config\"\n"
       "Run 'rizevev config --help' for usage.\n"},
      {{"dns", "zone", "delete", "example.com"},
       "Error: unknown command \"zone\" for \"rizevev dns\"\n\nDid you mean this?\n\tzones\n\n"
       "Run 'rizevev dns --help' for usage.\n"},
      {{"dns", "zone", "list"},
       "Error: unknown command \"zone\" for \"rizevev dns\"\n\nDid you mean this?\n\tzones\n\n"
       "Run 'rizevev dns --help' for usage.\n"},
      {{"storage", "bucket", "list"},
       "Error: unknown command \"bucket\" for \"rizevev storage\"\n\nDid you mean this?\n"
       "\tbuckets\n\nRun 'rizevev storage --help' for usage.\n"},
      {{"-v", "dns", "records", "lst", "x"},
       "Error: unknown command \"lst\" for \"rizevev dns records\"\n\nDid you mean this?\n"
       "\tget\n\tlist\n\nRun 'rizevev dns records --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    // The printed arguments label a failing case, since every case runs inside one test.
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
  // None of these failures created the configuration directory.
  EXPECT_FALSE(std::filesystem::exists(configDir));
}

TEST_F(Frame, VersionIsARootOnlyFlag) {
  // --version after a group word is rejected as an unknown flag.
  for (const char* group : {"dns", "config"}) {
    auto r = run({group, "--version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: unknown flag: --version\nUsage:\n")) << r.err;
  }
}

// A flag that is not known is the first fault, whatever follows it; the flag is shown inert.
TEST_F(Frame, UnknownFlagIsReportedBeforeTheCommandWords) {
  // Only the start of standard error is compared, because the usage text that follows differs by
  // command; the third case's control characters must come out escaped.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus", "projects", "list"}, "Error: unknown flag: --bogus\nUsage:\n"},
      {{"dns", "--bogus", "zones", "list"}, "Error: unknown flag: --bogus\nUsage:\n"},
      {{"--bo\u202egus\x1b[2J", "projects", "list"},
       "Error: unknown flag: --bo\\u202egus^[[2J\nUsage:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

TEST_F(Frame, ArgumentCountErrorsPrintUsageAndLeaveTheConfigurationAlone) {
  // Usage for config set project, followed by the shared global flags and a closing empty line.
  const std::string usage =
      "Usage:\n"
      "  rizevev config set project <project-id> [flags]\n"
      "\n"
      "Flags:\n"
      "  -h, --help   help for project\n"
      "\n" +
      kGlobalFlags + "\n";
  auto none = run({"config", "set", "project"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Error: accepts 1 arg(s), received 0\n" + usage);

  auto two = run({"config", "set", "project", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "Error: accepts 1 arg(s), received 2\n" + usage);
  // The argument count is checked before the configuration is touched, so neither run created it.
  EXPECT_FALSE(std::filesystem::exists(configDir));
}

TEST_F(Frame, VerboseWritesDebugLinesOnStandardOutput) {
  auto r = run({"-v", "config", "get", "project"});
  EXPECT_EQ(r.status, 0);
  // Each debug line holds a tag, a timestamp, then a source file and line; what follows that
  // prefix is the message.
  const std::regex debug(R"(\[DEBUG\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d [a-z_]+\.cpp:\d+: )");
  std::istringstream lines(r.out);
  std::vector<std::string> messages;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // Every line of standard output must be a debug line starting at its first column, so nothing
    // else is written there.
    ASSERT_TRUE(std::regex_search(line, m, debug) && m.position(0) == 0) << line;
    messages.push_back(m.suffix());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Debug logging enabled",
                          "config file doesn't exist, creating default config",
                      }));
  // The status message still goes to standard error, apart from the debug lines.
  EXPECT_EQ(r.err,
            "\nℹ No default project configured. Set one with 'veskctl config set project "
            "<project-id>'.\n");
}

class Configuration : public e2e::Sandbox {};

TEST_F(Configuration, FirstRunCreatesTheFirstUseDocument) {
  auto r = run({"config", "get", "project"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // First use writes an empty accounts array with two-space indentation and no trailing newline.
  EXPECT_EQ(slurp(configPath()), "{\n  \"accounts\": []\n}");
  // The directory is created 0755 and the file 0644.
  EXPECT_EQ(modeOf(configDir), 0755u);
  EXPECT_EQ(modeOf(configPath()), 0644u);
}

TEST_F(Configuration, SetGetUnsetProject) {
  // Any text is accepted as a project id, spaces included.
  auto set = run({"config", "set", "project", "not even an id"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.err, "\n✓ Default project set to not even an id\n");
  EXPECT_EQ(slurp(configPath()), "{\n  \"accounts\": [],\n  \"projectId\": \"not even an id\"\n}");

  // The extra argument after get is ignored.
  auto get = run({"config", "get", "project", "ignored"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "not even an id\n");
  EXPECT_EQ(get.err, "");

  // Unsetting twice succeeds both times with the same message.
  for (int i = 0; i < 2; ++i) {
    auto unset = run({"config", "unset", "project"});
    EXPECT_EQ(unset.status, 0);
    EXPECT_EQ(unset.err, "\n✓ Default project has been unset\n");
  }
  EXPECT_EQ(slurp(configPath()), "{\n  \"accounts\": []\n}");
  // get prints only the stored value, so the --project-id given for this run does not show up.
  EXPECT_EQ(run({"config", "get", "project", "--project-id", "proj-x"}).out, "");
}

TEST_F(Configuration, AccountSelection) {
  // Two 64-character ids naming files in the token cache; the document marks the first account as
  // the default.
  const std::string aliceToken(64, 'a'), bobToken(64, 'b');
  spit(cacheDir + "/oidc/" + aliceToken, "alice-access");
  spit(cacheDir + "/oidc/" + bobToken, "bob-access");
  const std::string document =
      "{\n  \"accounts\": [\n"
      "    {\n      \"user\": \"alice\",\n      \"accessTokenId\": \"" +
      aliceToken +
      "\",\n      \"isDefault\": true\n    },\n"
      "    {\n      \"user\": \"bob\",\n      \"accessTokenId\": \"" +
      bobToken + "\"\n    }\n  ]\n}";
  spit(configPath(), document);

  auto byDefault = run({"-v", "config", "get", "project"});
  // Verbose output names the selected account; without --account, the default one is chosen.
  EXPECT_NE(byDefault.out.find("Selected account: alice (default: true)\n"), std::string::npos);
  auto bob = run({"--account", "bob", "-v", "config", "get", "project"});
  EXPECT_NE(bob.out.find("Selected account: bob (default: false)\n"), std::string::npos);

  // An unknown account is fatal and logged with the timestamp prefix, and the document stays byte
  // for byte as written.
  auto carol = run({"config", "get", "project", "-a", "carol"});
  EXPECT_EQ(carol.status, 1);
  EXPECT_TRUE(std::regex_match(
      carol.err,
      std::regex(kFatalPrefix + R"(\[config\] selected account carol not configured\n)")))
      << carol.err;
  EXPECT_EQ(slurp(configPath()), document);
}

TEST_F(Configuration, MalformedFileIsReportedAndKept) {
  // A truncated JSON document.
  spit(configPath(), "{\"accounts\": [");
  auto r = run({"config", "set", "project", "proj-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(kFatalPrefix + R"(\[config\] failed to read config: .+\n)")))
      << r.err;
  // The malformed file is kept as it was and not replaced by a fresh default.
  EXPECT_EQ(slurp(configPath()), "{\"accounts\": [");
}

// Something other than a small regular file where the program keeps its state must
// neither hang a command nor exhaust its memory.
TEST_F(Configuration, StateFilesThatAreNotSmallRegularFilesFailFast) {
  const std::string token(64, 'a'), tokenPath = cacheDir + "/oidc/" + token;
  const std::string document = "{\"accounts\": [{\"user\": \"alice\", \"accessTokenId\": \"" +
                               token + "\", \"isDefault\": true}]}";
  enum Kind { Fifo, DevZero, Huge };
  struct Case {
    const char* name;
    bool config;  // config.json, or else the access-token file
    Kind kind;
    std::string reason;
  } cases[] = {
      {"config.json as a FIFO", true, Fifo, "not a regular file"},
      {"config.json linked to /dev/zero", true, DevZero, "not a regular file"},
      {"config.json of 5 MiB", true, Huge, "larger than 4 MiB"},
      {"token file as a FIFO", false, Fifo, "not a regular file"},
      {"token file linked to /dev/zero", false, DevZero, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh directories so that a FIFO or symlink left by an earlier case
    // cannot linger.
    std::filesystem::remove_all(configDir);
    std::filesystem::remove_all(cacheDir);
    spit(configPath(), document);
    spit(tokenPath, "alice-access");
    const std::string path = c.config ? configPath() : tokenPath;
    // The chosen file is replaced by the special kind below; 5 << 20 bytes is 5 MiB, over the 4
    // MiB limit named in the reason.
    std::filesystem::remove(path);
    if (c.kind == Fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    if (c.kind == DevZero) std::filesystem::create_symlink("/dev/zero", path);
    if (c.kind == Huge) spit(path, std::string(5 << 20, ' '));

    auto started = std::chrono::steady_clock::now();
    auto r = run({"-v", "config", "get", "project"});
    // Under three seconds: a FIFO with no writer or the endless /dev/zero must be refused rather
    // than read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // A bad configuration file is fatal, whereas a bad token file only leaves the account signed
    // out.
    if (c.config) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(std::regex_match(
          r.err, std::regex(kFatalPrefix + R"(\[config\] failed to read config: read )" + path +
                            ": " + c.reason + "\n")))
          << r.err;
    } else {
      // An unreadable token leaves the run signed out, with the reason in the debug log.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("Failed to load access token for alice: failed to read token file: "
                           "read " +
                           path + ": " + c.reason + "\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// A release manifest served on loopback, counting its fetches.
class ManifestServer {
 public:
  // Serves the given version on a loopback port chosen at bind time; listening starts on a thread
  // after the bind, so url() is valid as soon as the constructor returns.
  explicit ManifestServer(std::string version) : version_(std::move(version)) {
    server_.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      // The counter is atomic because the server thread increments it while the test thread reads
      // it.
      ++fetches;
      res.set_content("{\"version\":\"" + version_ + "\"}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return, so the thread can then be joined.
  ~ManifestServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/version.json"; }
  std::atomic<int> fetches{0};

 private:
  std::string version_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Release : public e2e::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // CI is removed because it switches the update notice off, as
    // NoticeIsSwitchedOffByTheEnvironment shows.
    env.erase("CI");
  }
  // Runs the release build with standard error on a terminal.
  std::string runOnTerminal(const std::vector<std::string>& args) {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    testsupport::PtySession::Options pty;
    // Only standard error is on the pseudo-terminal; the notice is shown only when standard error
    // is a terminal.
    pty.stdinOnPty = false;
    pty.stdoutOnPty = false;
    testsupport::PtySession session(testsupport::binaryPath("rizevev-release"), options, pty);
    session.wait();
    return session.output();
  }
};

// Lines end in \r\n because the notice is read back through the pseudo-terminal, which translates
// newlines.
const std::string kNotice =
    "A new version of veskctl is available: 2026.02.1 (you have 2026.01.1)\r\n"
    "Upgrade: https://docs.vesk.cloud/quickstart/#install-the-cli";

TEST_F(Release, NoticeAfterCommandsIsThrottledToOneFetchADay) {
  ManifestServer manifest("2026.02.1");
  env["RIZEVEV_VERSION_MANIFEST_URL"] = manifest.url();

  EXPECT_NE(runOnTerminal({"config", "get", "project"}).find(kNotice), std::string::npos);
  // The first run fetches the manifest once.
  EXPECT_EQ(manifest.fetches, 1);
  // The recorded version is announced again without fetching.
  EXPECT_NE(runOnTerminal({"config", "get", "project"}).find(kNotice), std::string::npos);
  // The count stays at 1 on the second run.
  EXPECT_EQ(manifest.fetches, 1);
  // Parser errors are followed by the notice too.
  EXPECT_NE(runOnTerminal({"config", "set", "project"}).find(kNotice), std::string::npos);

  // Redirected standard error: no notice.
  auto redirected = run({"config", "get", "project"}, "rizevev-release");
  // With standard error redirected, no notice is printed.
  EXPECT_EQ(redirected.err.find("new version"), std::string::npos);
}

TEST_F(Release, NoticeIsSwitchedOffByTheEnvironment) {
  ManifestServer manifest("2026.02.1");
  env["RIZEVEV_VERSION_MANIFEST_URL"] = manifest.url();
  for (const char* variable : {"CI", "RIZEVEV_NO_UPDATE_CHECK"}) {
    // Setting either variable, even to "false", switches the notice off, and the manifest is never
    // fetched.
    env[variable] = "false";
    EXPECT_EQ(runOnTerminal({"config", "get", "project"}).find("new version"), std::string::npos);
    env.erase(variable);
  }
  EXPECT_EQ(manifest.fetches, 0);
}

TEST_F(Release, VersionReportsOneOfFourOutcomes) {
  ManifestServer newer("2026.02.1"), same("2026.01.1");
  ManifestServer hostile("2026.03.1\\u001b]0;owned\\u0007\\u001b[2J");
  const std::string fifo = home + "/ca-fifo";
  // A FIFO with no writer, which would block on open; as SSL_CERT_FILE it shows that the bundle is
  // left unread for an http manifest.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string exe, url, expected, caFile = "";
  } cases[] = {
      {"rizevev", newer.url(), "\nℹ Latest released version: 2026.02.1\n"},
      {"rizevev-release", newer.url(),
       "\nℹ A new version is available: 2026.02.1\nUpgrade: "
       "https://docs.vesk.cloud/quickstart/#install-the-cli\n"},
      {"rizevev-release", same.url(), "\n✓ You are on the latest version.\n"},
      {"rizevev-release", "http://127.0.0.1:1/version.json", "\n⚠ Could not check for updates.\n"},
      // The manifest's text is shown inert.
      {"rizevev", hostile.url(), "\nℹ Latest released version: 2026.03.1^[]0;owned^G^[[2J\n"},
      // The CA bundle is read for https only, so one that would block plays no part
      // here (over https it is refused at once: the HTTP client's tests).
      {"rizevev-release", newer.url(),
       "\nℹ A new version is available: 2026.02.1\nUpgrade: "
       "https://docs.vesk.cloud/quickstart/#install-the-cli\n",
       fifo},
  };
  env["CI"] = "true";  // --version checks regardless
  for (const auto& c : cases) {
    env["RIZEVEV_VERSION_MANIFEST_URL"] = c.url;
    // SSL_CERT_FILE is set only for the case that names a bundle, so no earlier setting carries
    // over.
    if (c.caFile.empty()) {
      env.erase("SSL_CERT_FILE");
    } else {
      env["SSL_CERT_FILE"] = c.caFile;
    }
    // The exe field picks the development or the release build, and the result of --version goes
    // to standard error.
    auto r = run({"--version"}, c.exe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.expected) << c.exe << " " << c.url;
  }
}

}  // namespace
