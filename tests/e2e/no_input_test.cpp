// --no-input and RIZEVEV_NO_INPUT: where a command would ask, it fails at once,
// naming what answers the question, and changes nothing, although standard input
// is a pipe that stays open (a CI runner's) on which any question would wait.
#include <filesystem>

#include "seeded.h"

namespace {

using e2e::slurp;
using e2e::spit;

class NoInput : public e2e::SeededSandbox {
 protected:
  std::string seed() const override {
    // The prod cluster is READY and hangs under Webshop only, so 'kubernetes kubeconfig prod' has
    // a kubeconfig to merge and a question to confirm. The other projects give the project chooser
    // more than one entry.
    nlohmann::json cluster = {
        {"name", "prod"},
        {"status", "READY"},
        {"kubeconfig",
         "apiVersion: v1\nkind: Config\nclusters:\n- name: vesk-prod\n  cluster: {server: "
         "'https://127.0.0.1:1'}\ncontexts:\n- name: vesk-prod\n  context: {cluster: vesk-prod, "
         "user: vesk-prod}\ncurrent-context: vesk-prod\nusers:\n- name: vesk-prod\n  user: "
         "{token: t}\n"}};
    auto project = [](const char* name) {
      return nlohmann::json{{"name", name}, {"members", {"demo@example.test"}}};
    };
    nlohmann::json first = project("Webshop");
    first["clusters"] = nlohmann::json::array({cluster});
    return nlohmann::json{{"organizations",
                           {{{"name", "Acme"}, {"projects", {first, project("Datalake")}}},
                            {{"name", "Other"}, {"projects", {project("Spares")}}}}}}
        .dump();
  }

  // `args` with standard input an open pipe that never delivers a byte.
  testsupport::RunResult ask(std::vector<std::string> args,
                             const std::map<std::string, std::string>& extra) const {
    // Twenty seconds sits above the fifteen that each case is allowed. A command that blocks on
    // the pipe therefore fails the time check before the run is cut off.
    testsupport::RunOptions options{.args = std::move(args), .env = env, .timeoutSeconds = 20};
    // Entries in extra replace the fixture's own. For example, RIZEVEV_CONFIG_DIR points the
    // key-file case at its own configuration.
    for (const auto& [name, value] : extra) options.env[name] = value;
    // A held-open pipe never reaches end of file, so any command that reads it blocks. Only a
    // refusal made before asking can finish in time.
    options.stdinHeldOpen = true;
    return testsupport::run(testsupport::binaryPath("rizevev"), options);
  }

  // Every file of the configuration and the cache, with its content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    // ~/.kube is included because the kubeconfig case would write there. A file named lock is left
    // out, so a lock a command creates or removes does not count as a change.
    for (const std::string& dir : {configDir, cacheDir, home + "/.kube"}) {
      // A directory that does not exist yet is skipped, since iterating over it would throw.
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename() != "lock")
          found[entry.path().string()] = slurp(entry.path().string());
      }
    }
    return found;
  }
};

TEST_F(NoInput, WhereACommandWouldAskItFailsNamingTheAnswer) {
  // The zone and its record listing are set up first, so the import case has something to
  // overwrite and the listing can be compared at the end.
  ASSERT_EQ(run({"dns", "zones", "create", "example.test"}).status, 0);
  const std::string zoneFile = home + "/example.test.zone";
  spit(zoneFile, "www 300 IN A 192.0.2.1\n");
  const std::string records = run({"dns", "records", "list", "example.test"}).out;

  // A key-file account, signed in to configuration of its own, with no default project.
  const std::string keyConfig = home + "/key-config";
  const std::string key = home + "/keys/ci.json";
  std::filesystem::create_directories(home + "/keys");
  emulator->admin("service-account?client_id=ci-bot&alg=RS256&path=" + key);
  // This configuration holds only the key-file account and no default project. That is what makes
  // the 'dns zones list' case ask which project to use.
  auto keyEnv = env;
  keyEnv["RIZEVEV_CONFIG_DIR"] = keyConfig;
  ASSERT_EQ(testsupport::run(testsupport::binaryPath("rizevev"),
                             {.args = {"auth", "login", "--key-file", key}, .env = keyEnv})
                .status,
            0);

  const std::string signIn =
      "a browser sign-in needs a person here; sign in on another device with 'rizevev auth "
      "login --device', or with 'rizevev auth login --key-file PATH' or '--federated-token-file "
      "PATH', or set RIZEVEV_KEY_FILE or RIZEVEV_FEDERATED_TOKEN_FILE.";
  const std::string chooseProject =
      "the default project is chosen from a list; set it with 'rizevev config set project "
      "PROJECT_ID' instead.";
  // Printed before the re-authenticate question, so both init cases show it ahead of the refusal.
  const std::string signedIn = "\nℹ Already logged in as demo@example.test\n";
  const std::map<std::string, std::string> byVariable = {{"RIZEVEV_NO_INPUT", "1"}};
  // When first is left empty, the refusal line is the whole of standard error. 'init --yes' gets
  // past the confirmation but then needs a browser sign-in, so it ends with signIn.
  const struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string answer;
    std::string first = "";  // what the command says before it would ask
  } cases[] = {
      {{"kubernetes", "kubeconfig", "prod", "--no-input"},
       {},
       "pass --yes to confirm without a question."},
      {{"dns", "zones", "import", "example.test", "-f", zoneFile, "--no-input"},
       {},
       "pass --force to apply without a question, or --dry-run to preview."},
      {{"projects", "select", "--no-input"}, {}, chooseProject},
      {{"init", "--no-input"}, {}, "pass --yes to confirm without a question.", signedIn},
      {{"init", "--yes", "--no-input"}, {}, signIn, signedIn},
      {{"auth", "login", "--no-input"}, {}, signIn},
      {{"auth", "login", "--no-browser"}, byVariable, signIn},
      {{"dns", "zones", "list", "--no-input"},
       {{"RIZEVEV_CONFIG_DIR", keyConfig}},
       "no project is chosen; pass --project-id or set RIZEVEV_PROJECT_ID."},
  };
  // Each case is compared with this one snapshot. A change made by one case therefore also fails
  // every case after it.
  const auto before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto started = std::chrono::steady_clock::now();
    auto r = ask(c.args, c.env);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only the 'auth login --no-browser' case sets RIZEVEV_NO_INPUT, so its line reads "Input is
    // off (RIZEVEV_NO_INPUT): " followed by the signIn text. Every other case names --no-input.
    const std::string by = c.env.contains("RIZEVEV_NO_INPUT") ? "RIZEVEV_NO_INPUT" : "--no-input";
    EXPECT_EQ(r.err, c.first + "\n✗ Input is off (" + by + "): " + c.answer + "\n");
    EXPECT_EQ(files(), before);
  }
  // The zone import would change records on the service and not in the files, so the listing is
  // compared as well.
  EXPECT_EQ(run({"dns", "records", "list", "example.test"}).out, records);

  // Answered by its flag, the same command runs; --no-input appears on no help page.
  auto merged = ask({"kubernetes", "kubeconfig", "prod", "--yes", "--no-input"}, {});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(run({"--help"}).out.find("no-input"), std::string::npos);
  EXPECT_EQ(run({"kubernetes", "kubeconfig", "--help"}).out.find("no-input"), std::string::npos);
}

}  // namespace
