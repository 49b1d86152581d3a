// Hostile input and faults around the program: each is refused within a time
// limit, with a clear error, and the user's files stay as they were.
#include <sys/stat.h>

#include <chrono>

#include "seeded.h"
#include "support/yaml.h"

namespace {

using e2e::slurp;
using e2e::spit;
using nlohmann::json;

const char* const kGood =
    "apiVersion: v1\n"
    "kind: Config\n"
    "clusters:\n"
    "- name: vesk-prod\n"
    "  cluster: {server: 'https://prod.example.test:6443'}\n"
    "users:\n"
    "- name: vesk-prod\n"
    "  user: {token: t}\n"
    "contexts:\n"
    "- name: vesk-prod\n"
    "  context: {cluster: vesk-prod, user: vesk-prod}\n"
    "current-context: vesk-prod\n";

// A run that outlives this is killed, and counts as a hang.
constexpr int kTimeLimit = 20;

// Seeds one project with four clusters whose kubeconfigs come from the service: a valid one, one
// whose anchor contains its own alias, a billion-laughs document, and a valid one followed by a
// second document. It also seeds the example.com zone used by the DNS commands.
class Hostile : public e2e::SeededSandbox {
 protected:
  std::string seed() const override {
    json clusters = json::array({
        {{"name", "prod"}, {"kubeconfig", kGood}},
        {{"name", "selfref"}, {"kubeconfig", "clusters: &a [*a]\n"}},
        {{"name", "laughs"}, {"kubeconfig", testsupport::billionLaughs()}},
        {{"name", "twodocs"}, {"kubeconfig", std::string(kGood) + "---\nclusters: []\n"}},
    });
    json project = {{"name", "Hostile"},
                    {"members", {"demo@example.test"}},
                    {"clusters", clusters},
                    {"zones", {{{"name", "example.com"}}}}};
    return json{{"organizations", {{{"name", "Org"}, {"projects", {project}}}}}}.dump();
  }

  // Runs the named binary with the fixture's env and optional stdin, and kills it after kTimeLimit
  // seconds. It also fails the test when the wall time reached the limit, so a killed run is
  // reported as a hang and not just as a wrong status.
  testsupport::RunResult timed(const std::vector<std::string>& args,
                               std::optional<std::string> input = std::nullopt,
                               const std::string& exe = "rizevev") const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    options.stdinData = std::move(input);
    options.timeoutSeconds = kTimeLimit;
    auto started = std::chrono::steady_clock::now();
    auto r = testsupport::run(testsupport::binaryPath(exe.c_str()), options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kTimeLimit))
        << testing::PrintToString(args) << " hung";
    return r;
  }

  json stored() const { return json::parse(slurp(configPath())); }
  // Rewrites the configuration with 2-space indentation. Tests take their byte-for-byte snapshot
  // after this rewrite, so the reformatting itself never counts as a change.
  void editStored(const std::function<void(json&)>& edit) const {
    json doc = stored();
    edit(doc);
    spit(configPath(), doc.dump(2));
  }
};

// Crash, memory without bound, hang and loss through the kubeconfig merge: the
// cluster's document from the service and the local file alike.
TEST_F(Hostile, KubeconfigMergeRefusesWhatWouldCrashHangOrLoseData) {
  const std::string local = home + "/kube/config", fifo = home + "/kube/fifo",
                    zero = home + "/kube/zero";
  std::filesystem::create_directories(home + "/kube");
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The case
  // expects a refusal as "not a regular file" and not a hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end. The symlink checks that the type of its target is what
  // counts, not the type of the link.
  std::filesystem::create_symlink("/dev/zero", zero);
  struct Case {
    const char* name;
    std::string cluster;
    std::optional<std::string> localText;  // written to `kubeconfig` first
    std::string kubeconfig;                // KUBECONFIG
    std::string error;                     // after "Failed to merge kubeconfig: "
  };
  const Case cases[] = {
      {"an alias inside its own anchor, from the service", "selfref", kGood, local,
       "failed to parse new kubeconfig: yaml: line 1, column 15: alias *a refers to a node "
       "that contains it"},
      {"an alias inside its own anchor, in the local file", "prod", "x: &a {k: [*a]}\n", local,
       "failed to load existing kubeconfig: " + local +
           ": yaml: line 1, column 12: alias *a refers to a node that contains it"},
      {"billion laughs from the service", "laughs", kGood, local,
       "failed to parse new kubeconfig: yaml: line 6, column 25: aliases expand to more than "
       "100000 nodes"},
      {"billion laughs in the local file", "prod", testsupport::billionLaughs(), local,
       "failed to load existing kubeconfig: " + local +
           ": yaml: line 6, column 25: aliases expand to more than 100000 nodes"},
      {"a second document from the service", "twodocs", kGood, local,
       "failed to parse new kubeconfig: yaml: line 13, column 1: a second document; a "
       "kubeconfig is one document"},
      {"a second document in the local file", "prod", std::string(kGood) + "---\n- kept\n", local,
       "failed to load existing kubeconfig: " + local +
           ": yaml: line 13, column 1: a second document; a kubeconfig is one document"},
      {"a FIFO without writer", "prod", std::nullopt, fifo,
       "failed to load existing kubeconfig: read " + fifo + ": not a regular file"},
      {"/dev/full", "prod", std::nullopt, "/dev/full",
       "failed to load existing kubeconfig: read /dev/full: not a regular file"},
      {"a symlink to /dev/zero", "prod", std::nullopt, zero,
       "failed to load existing kubeconfig: read " + zero + ": not a regular file"},
  };
  // The local file is rewritten only when localText is set. The device cases point KUBECONFIG
  // elsewhere, so the local file keeps what the last case wrote.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.localText) spit(local, *c.localText);
    env["KUBECONFIG"] = c.kubeconfig;
    // "y\n" answers the overwrite prompt, so no run can wait on standard input.
    auto r = timed({"kubernetes", "kubeconfig", c.cluster}, "y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the end is compared, because the merge prompt comes earlier on standard error.
    EXPECT_TRUE(r.err.ends_with("\n✗ Failed to merge kubeconfig: " + c.error + "\n")) << r.err;
    // A refused merge leaves the local file exactly as it was written, whether the bad text came
    // from the service or from the file itself.
    if (c.localText) {
      EXPECT_EQ(slurp(local), *c.localText);
    }
  }
  // The special files are not replaced by regular files either.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(zero));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(Hostile, EmptyKubeconfigEntriesAreSkipped) {
  const std::string path = home + "/kube/config";
  // Splitting on ":" gives "", path and home/other. The empty entry is skipped, and the first
  // non-empty one becomes the merge target.
  env["KUBECONFIG"] = ":" + path + ":" + home + "/other";
  auto r = timed({"kubernetes", "kubeconfig", "prod"}, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Merge (overwrite) " + path + "?"), std::string::npos) << r.err;
  EXPECT_NE(slurp(path).find("current-context: vesk-prod"), std::string::npos);
  // The later entry in the list is never created.
  EXPECT_FALSE(std::filesystem::exists(home + "/other"));
}

TEST_F(Hostile, ZoneFileWithoutEndStopsAtTheSizeCap) {
  // /dev/zero never ends, so the read stops with an error at the 256 MiB cap instead of growing
  // without bound.
  auto r = timed({"dns", "zones", "import", "example.com", "--dry-run", "-f", "/dev/zero"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n✗ Cannot read /dev/zero: read /dev/zero: larger than 256 MiB\n");
}

// The program never writes a configuration it would then refuse to read: every
// later command, signing out included, would fail.
TEST_F(Hostile, ConfigurationNeverGrowsPastWhatCanBeRead) {
  // Within the limit, but not by as much as a long project identifier.
  editStored([](json& doc) {
    // 4,150,000 characters of user name plus the 64 of the token id leave less than 44,304 bytes
    // below 4 MiB (4,194,304 bytes). That is far short of the 100,000-character project identifier
    // below.
    doc["accounts"].push_back(
        {{"user", std::string(4150000, 'u')}, {"accessTokenId", std::string(64, '0')}});
  });
  const std::string before = slurp(configPath());

  // The project alone would be accepted. It is the total size of the resulting file that exceeds
  // the limit.
  auto project = timed({"config", "set", "project", std::string(100000, 'q')});
  EXPECT_EQ(project.status, 1);
  EXPECT_EQ(project.err, "\n✗ Failed to set project: failed to write config: write " +
                             configPath() + ": larger than 4 MiB\n");
  // The failed write leaves the file byte-for-byte as before, neither truncated nor partly
  // written.
  EXPECT_EQ(slurp(configPath()), before);

  // A sign-in whose identity claim no real user has.
  emulator->admin("user?email=" + std::string(2000, 'a') + "%40example.test");
  // A 2,000-character local part is well over 1 KiB (1,024 bytes). The login is refused before any
  // account is stored.
  auto login = timed({"auth", "login"});
  EXPECT_EQ(login.status, 1);
  EXPECT_TRUE(login.err.ends_with(
      "\n✗ Login failed: oidc: id token claim \"email\" is longer than 1 KiB\n"))
      << login.err;
  EXPECT_EQ(slurp(configPath()), before);

  // Signing out still works, which shows the file on disk is still readable.
  EXPECT_EQ(timed({"auth", "logout"}).status, 0);
}

// Stored and server text reaches the terminal only through the sanitizer.
TEST_F(Hostile, StoredTextIsPrintedInert) {
  emulator->admin("user?email=evil%1B%5D0%3Bowned%07%40example.test");
  ASSERT_EQ(timed({"auth", "login"}).status, 0);
  // A raw ESC sequence is stored in the project value.
  ASSERT_EQ(timed({"config", "set", "project", "proj\x1b[31mred"}).status, 0);

  auto r = timed({"-v", "-a", "evil\x1b]0;owned\x07@example.test", "config", "get", "project"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sanitizer prints control characters in caret notation, ESC as ^[ and BEL as ^G, so the
  // stored text shows up but is never interpreted by the terminal.
  EXPECT_NE(r.out.find("Selected account: evil^[]0;owned^G@example.test (default: false)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\nproj^[[31mred\n")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

// kubectl cannot parse an expiry that is empty or garbage: never status 0 with
// that expiry. Garbage is renewed first (or the call fails); without a stored
// expiry, the token's own tells.
TEST_F(Hostile, UnreadableExpiryCountsAsExpired) {
  // A refresh token is stored, so each unreadable expiry is treated as expired and the session
  // renewed. The credential must then carry a timestamp kubectl can parse: date, time, and Z or a
  // numeric offset.
  for (const char* expiry : {"", "garbage"}) {
    SCOPED_TRACE(expiry);
    editStored([&](json& doc) { doc["accounts"][0]["expiry"] = expiry; });
    auto r = timed({"kubernetes", "get-token"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json credential = json::parse(r.out);
    const std::string printed = credential["status"]["expirationTimestamp"];
    EXPECT_TRUE(
        std::regex_match(printed, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << printed;
    // With "garbage" the stored value is compared, and the renewal must have written back the same
    // timestamp it printed.
    if (*expiry != '\0') {
      EXPECT_EQ(stored()["accounts"][0]["expiry"], printed);
    }
  }

  // Without a refresh token no renewal is possible, so the command fails instead of printing the
  // unparseable expiry, and the file stays unchanged.
  editStored([](json& doc) {
    doc["accounts"][0]["expiry"] = "garbage";
    doc["accounts"][0].erase("refreshTokenId");
  });
  const std::string before = slurp(configPath());
  auto r = timed({"kubernetes", "get-token"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\n✗ Session expired and refresh failed: no refresh token available\nPlease run "
            "'veskctl auth login' to re-authenticate.\n");
  EXPECT_EQ(slurp(configPath()), before);
}

// A manifest that never answers costs one run its time-out, not every run.
TEST_F(Hostile, FailedReleaseCheckWaitsItsDay) {
  // The loopback port accepts connections but never sends a reply.
  testsupport::LoopbackPort silent(true);  // accepts, never answers
  env.erase("CI");
  env["RIZEVEV_VERSION_MANIFEST_URL"] =
      "http://127.0.0.1:" + std::to_string(silent.port) + "/version.json";
  const std::string record = cacheDir + "/update-check.json";
  // Runs the release binary with stdin and stdout kept off the pseudo-terminal and returns the
  // elapsed time. The record file sits in the sandbox cache directory.
  auto onTerminal = [&] {
    testsupport::RunOptions options;
    options.args = {"config", "get", "project"};
    options.env = env;
    options.timeoutSeconds = kTimeLimit;
    testsupport::PtySession::Options pty;
    pty.stdinOnPty = false;
    pty.stdoutOnPty = false;
    auto started = std::chrono::steady_clock::now();
    testsupport::PtySession session(testsupport::binaryPath("rizevev-release"), options, pty);
    EXPECT_EQ(session.wait().status, 0);
    return std::chrono::steady_clock::now() - started;
  };

  // The first run waits on the silent manifest server, which takes at least 2.9 s.
  EXPECT_GE(onTerminal(), std::chrono::milliseconds(2900));
  const json first = json::parse(slurp(record));
  // The failed check is still recorded, with an empty latest_version and a last_check within 60 s
  // of now. The recorded check is what lets the next run skip it.
  EXPECT_EQ(first["latest_version"], "");
  EXPECT_NEAR(first["last_check"].get<double>(), static_cast<double>(std::time(nullptr)), 60);

  // The second run, within the day, does not contact the server again, finishes under 2.5 s and
  // leaves the record as it was.
  EXPECT_LT(onTerminal(), std::chrono::milliseconds(2500));
  EXPECT_EQ(json::parse(slurp(record)), first);
}

}  // namespace

// Data that never reaches its file fails the run: a backup script must be able to
// tell. A reader that goes away early is no failure.
TEST_F(Hostile, FailedWritesFailTheRunAndEarlyReadersDoNot) {
  // Each command writes to standard output on success.
  const std::vector<std::vector<std::string>> commands = {
      {"dns", "zones", "export", "example.com"},
      {"dns", "records", "list", "example.com"},
      {"dns", "records", "list", "example.com", "-o", "json"},
      {"projects", "list"},
      {"config", "get", "project"},
      {"kubernetes", "get-token"},
      {"completion", "bash"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    // In sh -c, $0 is the binary path and $@ its arguments. exec makes the shell's status the
    // program's status. /dev/full makes every write fail with ENOSPC.
    std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                     testsupport::binaryPath("rizevev")};
    full.insert(full.end(), args.begin(), args.end());
    testsupport::RunOptions options{.args = full, .env = env, .timeoutSeconds = kTimeLimit};
    auto r = testsupport::run("/bin/sh", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ Error writing output: no space left on device\n");

    // Without exec, a pipeline runs instead. head takes one byte and exits, so later writes hit a
    // pipe nobody reads. The status is then head's, so only standard error is checked.
    full[1] = "\"$0\" \"$@\" | head -c 1 >/dev/null";
    options.args = full;
    r = testsupport::run("/bin/sh", options);
    EXPECT_EQ(r.err, "");
  }
}

// A session that cannot be renewed, in a run nobody can sign in from (a cron
// job, a pipeline), fails at once instead of waiting for a browser.
TEST_F(Hostile, ExpiredSessionWithoutATerminalFailsInsteadOfSigningIn) {
  spit(cacheDir + "/oidc/rejected", "not-a-token");
  chmod((cacheDir + "/oidc/rejected").c_str(), 0600);
  // The account now points at a token the service rejects and has no refresh token, so renewal
  // cannot work. The run has no terminal on input, so it cannot fall back to a browser login
  // either.
  editStored([](json& doc) {
    doc["accounts"][0]["accessTokenId"] = "rejected";
    doc["accounts"][0].erase("refreshTokenId");
  });
  const std::string before = slurp(configPath());
  auto r = timed({"projects", "list", "-o", "json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\n✗ Error fetching projects: session expired and refresh failed: no refresh token "
            "available\n\nℹ The platform refused the session. Sign in again with 'rizevev auth "
            "login', then repeat the command.\n");
  // The failure does not touch the stored configuration.
  EXPECT_EQ(slurp(configPath()), before);
}
