// Completion of resource names against the emulator: through __complete, through
// the bash, fish and zsh scripts, and quietly nothing when names cannot be had.
#include <chrono>
#include <functional>

#include "seeded.h"

namespace {

using testsupport::RunResult;

class Completion : public e2e::SeededSandbox {
 protected:
  std::string seed() const override {
    return R"({"organizations": [{"name": "Acme", "projects": [{
      "name": "Web Shop", "members": ["demo@example.test"],
      "zones": [
        {"name": "example.com", "record_sets": [
          {"name": "www", "type": "A", "records": ["192.0.2.10"]},
          {"name": "www", "type": "AAAA", "records": ["2001:db8::10"]},
          {"name": "*", "type": "A", "records": ["192.0.2.11"]},
          {"name": "example.com.", "type": "TXT", "records": ["v=spf1 -all"]}]},
        {"name": "fresh.test", "record_sets": [
          {"name": "mail", "type": "A", "records": ["192.0.2.20"]}]}],
      "clusters": [{"name": "prod", "status": "READY", "zone_id": "local-1"},
                   {"name": "staging", "status": "READY", "zone_id": "local-1"}],
      "buckets": [{"name": "acme-assets", "created_by": "demo@example.test"}],
      "storage_users": [{"name": "backup", "access_keys": ["AKIAEXAMPLE000000001"]},
                        {"name": "web", "access_keys": ["AKIAEXAMPLE000000002"]}]
    }]}]})";
  }

  void SetUp() override {
    SeededSandbox::SetUp();
    // The scripts call the program by its name.
    std::filesystem::create_symlink(testsupport::binaryPath("rizevev"), home + "/bin/rizevev");
  }

  // Prepends the hidden "__complete" word, so the remaining words are what the user has typed
  // after the program name, with the last one being the partial word. The vector is taken by
  // value, so the insert never touches the caller's list.
  RunResult complete(std::vector<std::string> words) const {
    words.insert(words.begin(), "__complete");
    return run(words);
  }

  // Runs a shell instead of the program, with the sandbox's env, so that the completion script the
  // shell sources runs against the same sandbox as run().
  RunResult shell(const std::string& program, const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    options.timeoutSeconds = 60;  // compinit takes its time on a busy machine
    return testsupport::run(program, options);
  }

  // Identifiers of one kind as a list command shows them.
  std::vector<std::string> listed(const std::vector<std::string>& args,
                                  const std::string& prefix) const {
    // Ids that the emulator assigns are not fixed by the seed. They are read from the list output
    // through idsIn, keeping only words with the given prefix. A failed list is reported but still
    // returns whatever ids the output held.
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return idsIn(r.out, prefix);
  }

  // Signs in while the emulator issues access tokens that expired 60 seconds ago, then restores a
  // one-hour lifetime. The stored token is stale, but the refresh that follows is granted a good
  // one.
  void signInExpired() const {
    emulator->admin("access-token-ttl?seconds=-60");
    ASSERT_EQ(run({"auth", "login"}).status, 0);
    emulator->admin("access-token-ttl?seconds=3600");
  }
};

// Writes each name on its own line with prefix in front. An empty list gives "". For example,
// lines({"a","b"}, "--user-id=") gives "--user-id=a\n--user-id=b\n", which is how flags typed with
// "=" are completed.
std::string lines(const std::vector<std::string>& names, const std::string& prefix = "") {
  std::string text;
  for (const auto& name : names) text += prefix + name + "\n";
  return text;
}

TEST_F(Completion, NamesOfEveryKind) {
  const auto buckets = listed({"storage", "buckets", "list"}, "s3bucket-");
  const auto users = listed({"storage", "users", "list"}, "s3user-");
  // The seed has two storage users. Their keys are gathered user by user, in the order the user
  // list printed them.
  ASSERT_EQ(users.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& user : users) {
    for (const auto& key : listed({"storage", "keys", "list", "--user-id", user}, "s3key-"))
      keys.push_back(key);
  }
  const auto organizations = listed({"organizations", "list"}, "org-");
  // projects.at throws if "Web Shop" is missing, which fails the test instead of comparing against
  // an empty id.
  const std::string project = projects.at("Web Shop");

  // Each case pairs the typed words with the expected candidate lines. An empty answer is expected
  // once the positional name is already given, for create (which names a new record), and for a
  // project that does not exist.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"dns", "zones", "delete", ""}, "example.com\nfresh.test\n"},
      {{"dns", "zones", "export", "f"}, "fresh.test\n"},
      {{"dns", "zones", "delete", "example.com", ""}, ""},
      {{"dns", "records", "list", ""}, "example.com\nfresh.test\n"},
      // Each name once, from every zone; a name within a zone looks in that zone.
      {{"dns", "records", "get", ""},
       "www.example.com\n*.example.com\nexample.com\nmail.fresh.test\n"},
      {{"dns", "records", "delete", "mail.fresh.test"}, "mail.fresh.test\n"},
      {{"dns", "records", "update", "www.example.com", ""}, ""},
      {{"dns", "records", "create", ""}, ""},
      {{"dns", "records", "remove-value", "mail"}, "mail.fresh.test\n"},
      {{"dns", "records", "add-value", "x.example.com", "TXT", "v", "--zone", ""},
       "example.com\nfresh.test\n"},
      {{"dns", "zones", "import", "x", "--mode", ""}, "merge\nreplace\nprune\n"},
      {{"kubernetes", "describe", ""}, "prod\nstaging\n"},
      {{"kubernetes", "kubeconfig", "s"}, "staging\n"},
      {{"storage", "buckets", "delete", ""}, lines(buckets)},
      {{"storage", "users", "delete", ""}, lines(users)},
      {{"storage", "keys", "list", "--user-id", ""}, lines(users)},
      {{"storage", "keys", "create", "--user-id="}, lines(users, "--user-id=")},
      {{"storage", "keys", "describe", ""}, "AKIAEXAMPLE000000001\nAKIAEXAMPLE000000002\n"},
      {{"storage", "keys", "delete", ""}, lines(keys)},
      {{"config", "set", "project", ""}, project + "\n"},
      {{"dns", "zones", "list", "-p", ""}, project + "\n"},
      {{"projects", "list", "--org-id", ""}, lines(organizations)},
      // --project-id decides whose names: a project that is not there has none.
      {{"-p", "proj-00000000000000000000000000", "dns", "zones", "delete", ""}, ""},
  };
  // Every answer ends with the line ":4", even when there are no candidates, and nothing may
  // appear on standard error.
  for (const auto& [words, want] : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    auto r = complete(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want + ":4\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Completion, ShellsOfferTheNames) {
  auto bash = shell("/bin/bash", {"-c",
                                  "source <(rizevev completion bash); "
                                  "COMP_WORDS=(rizevev dns zones delete \"\"); COMP_CWORD=4; "
                                  "_rizevev_complete; echo \"${COMPREPLY[@]}\""});
  // The script turns the answer into COMPREPLY and does not include the ":4" line. COMP_CWORD=4
  // points at the empty fifth word.
  EXPECT_EQ(bash.out, "example.com fresh.test\n") << bash.err;
  // bash inserts what it is given: a wildcard name comes quoted.
  bash = shell("/bin/bash", {"-c",
                             "source <(rizevev completion bash); "
                             "COMP_WORDS=(rizevev dns records get \"\"); COMP_CWORD=4; "
                             "_rizevev_complete; echo \"${COMPREPLY[@]}\""});
  EXPECT_EQ(bash.out, "www.example.com \\*.example.com example.com mail.fresh.test\n") << bash.err;

  // --no-config keeps user settings out. complete -C completes the line as if Tab were pressed
  // after its trailing space, so the word being completed is empty.
  auto fish = shell("/usr/bin/fish", {"--no-config", "-c",
                                      "rizevev completion fish | source; "
                                      "complete -C 'rizevev dns records list '"});
  EXPECT_EQ(fish.out, "example.com\nfresh.test\n") << fish.err;

  // zsh completes on a line editor: a zsh on a pseudo-terminal, with compinit and
  // the script loaded, gets "fr" and a Tab, and must show the one zone it names.
  const std::string driver = R"(
    zmodload zsh/zpty
    export TERM=xterm
    zpty shell zsh -f -i
    zpty -w shell 'autoload -Uz compinit && compinit -u -D && source <(rizevev completion zsh)'
    zpty -w -n shell $'rizevev dns zones delete fr\t'
    screen=
    for i in {1..600}; do
      zpty -r -t shell chunk && screen+=$chunk
      [[ $screen == *fresh.test* ]] && break
      sleep 0.05
    done
    zpty -d shell
    [[ $screen == *fresh.test* ]] && print completed || print -r -- "$screen")";
  // The driver polls the pseudo-terminal up to 600 times, 0.05 s apart. It prints "completed" only
  // if fresh.test appeared on the screen; otherwise it prints the raw screen so a failure shows
  // what zsh drew.
  auto zsh = shell("/usr/bin/zsh", {"-f", "-c", driver});
  EXPECT_EQ(zsh.out, "completed\n") << zsh.err;
}

// Completion that cannot have names answers at once with none: an empty answer,
// nothing on standard error, nothing on the terminal it was typed on, no sign-in.
TEST_F(Completion, NoNamesQuicklyAndQuietly) {
  // The cases run in order on one sandbox, and each setUp adds to what the earlier ones did.
  // "emulator stopped" must come last because it destroys the emulator. emulatorAnswers tells
  // whether the emulator can still be asked for grant counts.
  const struct {
    const char* name;
    std::function<void()> setUp;
    bool emulatorAnswers;
  } cases[] = {
      {"signed out",
       [&] {
         ASSERT_EQ(run({"auth", "logout"}).status, 0);
       },
       true},
      {"refresh refused",
       [&] {
         signInExpired();
         emulator->admin("revoke-refresh-tokens");
       },
       true},
      {"emulator frozen", [&] { emulator->freeze(); }, false},
      {"emulator stopped", [&] { emulator.reset(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    // Counts authorization-code grants before completion runs, so the later check proves
    // completion began no sign-in.
    const int signIns = c.emulatorAnswers ? emulator->tokenGrants("authorization_code") : 0;
    testsupport::RunOptions options;
    options.args = {"__complete", "dns", "zones", "delete", ""};
    options.env = env;
    testsupport::PtySession::Options pty;
    // Only standard input stays on the terminal, so terminal.output() holds just what the program
    // writes to the terminal itself, such as a prompt. That output must be empty.
    pty.stdoutOnPty = pty.stderrOnPty = false;
    const auto start = std::chrono::steady_clock::now();
    testsupport::PtySession terminal(testsupport::binaryPath("rizevev"), options, pty);
    auto r = terminal.wait();
    // Measured across both spawn and wait. A frozen emulator must not hold completion for 3 s or
    // more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ":4\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(terminal.output(), "");
    if (c.emulatorAnswers) {
      EXPECT_EQ(emulator->tokenGrants("authorization_code"), signIns);
    }
  }
}

// Completion with a stale access token must still list the clusters. It does so by making exactly
// one refresh-token grant.
TEST_F(Completion, AnExpiredTokenIsRefreshed) {
  signInExpired();
  auto r = complete({"kubernetes", "describe", ""});
  EXPECT_EQ(r.out, "prod\nstaging\n:4\n") << r.err;
  EXPECT_EQ(emulator->tokenGrants("refresh_token"), 1);
}

}  // namespace
