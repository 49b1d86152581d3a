// Cluster commands and the kubeconfig merge against the emulator.
#include <unistd.h>

#include "seeded.h"

namespace {

using e2e::details;
using e2e::modeOf;
using e2e::slurp;
using e2e::spit;
using e2e::table;

// The document the service hands out for the cluster "prod".
std::string prodKubeconfig() {
  return "apiVersion: v1\n"
         "kind: Config\n"
         "clusters:\n"
         "- name: vesk-prod\n"
         "  cluster:\n"
         "    server: https://prod.example.test:6443\n"
         "users:\n"
         "- name: vesk-prod\n"
         "  user:\n"
         "    exec:\n"
         "      apiVersion: client.authentication.k8s.io/v1beta1\n"
         "      command: rizevev\n"
         "      args: [kubernetes, get-token]\n"
         "contexts:\n"
         "- name: vesk-prod\n"
         "  context: {cluster: vesk-prod, user: vesk-prod, namespace: apps}\n"
         "current-context: vesk-prod\n";
}

// A local kubeconfig with entries of its own and a stale "vesk-prod" context.
const char* const kLocal =
    "apiVersion: v1\n"
    "kind: Config\n"
    "clusters:\n"
    "- name: kind\n"
    "  cluster: {server: 'https://127.0.0.1:36443'}\n"
    "users:\n"
    "- name: kind\n"
    "  user: {token: local-token}\n"
    "contexts:\n"
    "- name: kind\n"
    "  context: {cluster: kind, user: kind}\n"
    "- name: vesk-prod\n"
    "  context: {cluster: kind, user: kind, namespace: stale}\n"
    "current-context: kind\n";

// Fixture that seeds the emulator with one project of four clusters plus an empty project, and
// runs the CLI against it; `home`, `env`, `run`, `idsIn` and `projects` used below come from the
// sandbox base.
class Clusters : public e2e::SeededSandbox {
 protected:
  std::string seed() const override {
    // Only "prod" carries a kubeconfig. "broken" has no status yet is expected as READY in the
    // listing, and its kubeconfig text is not YAML, so fetching succeeds but merging fails to
    // parse.
    nlohmann::json clusters = nlohmann::json::array({
        {{"name", "prod"},
         {"status", "READY"},
         {"zone_id", "fra-1"},
         {"kubeconfig", prodKubeconfig()}},
        {{"name", "staging"}, {"status", "PROVISIONING"}},
        {{"name", "legacy"}, {"status", "DELETING"}},
        {{"name", "broken"}, {"kubeconfig", "this is no kubeconfig"}},
    });
    // The project that holds the clusters comes first; its clusters are listed in this array's
    // order.
    nlohmann::json project = {
        {"name", "Kube Project"}, {"members", {"demo@example.test"}}, {"clusters", clusters}};
    // A project with no clusters field, used to check that listing prints a header-only table.
    nlohmann::json empty = {{"name", "Empty Project"}, {"members", {"demo@example.test"}}};
    return nlohmann::json{
        {"organizations", {{{"name", "Kube Org"}, {"projects", {project, empty}}}}}}
        .dump();
  }

  // The path the merge targets when `env` names no KUBECONFIG; the prompt and the debug log both
  // show it.
  std::string defaultKubeconfig() const { return home + "/.kube/config"; }

  // `kubernetes kubeconfig <cluster>` with `input` on standard input (nullopt: closed).
  testsupport::RunResult kubeconfig(const std::string& cluster,
                                    const std::optional<std::string>& input) const {
    testsupport::RunOptions options;
    options.args = {"kubernetes", "kubeconfig", cluster};
    options.env = env;
    options.stdinData = input;
    return testsupport::run(testsupport::binaryPath("rizevev"), options);
  }

  // Prompt written to stderr before the answer is read; tests compare stderr exactly, so the
  // leading newline and trailing space matter.
  static std::string question(const std::string& path) {
    return "\n? Merge (overwrite) " + path + "? [Y/n]: ";
  }
  // Full stderr of a confirmed merge; with --yes only the success line appears, without this
  // question.
  static std::string merged(const std::string& path) {
    return question(path) + "\n✓ Kubeconfig merged successfully!\n";
  }

  // Rows follow seed order, so ids[0] is prod, and statuses gain the RESOURCE_STATUS_ prefix. `at`
  // would throw on fewer than four ids, which is why callers assert the count first.
  std::vector<visual::Row> expectedClusters(const std::vector<std::string>& ids) const {
    return {{ids.at(0), "prod", "RESOURCE_STATUS_READY"},
            {ids.at(1), "staging", "RESOURCE_STATUS_PROVISIONING"},
            {ids.at(2), "legacy", "RESOURCE_STATUS_DELETING"},
            {ids.at(3), "broken", "RESOURCE_STATUS_READY"}};
  }
};

class ClustersInPages : public Clusters {
 protected:
  // With four clusters and a page size of 2 the service answers in two pages, so the list only
  // matches if the second page is requested too.
  ClustersInPages() { pageSize = 2; }
};

TEST_F(Clusters, ListShowsStatusNamesInServiceOrder) {
  // The two extra words are accepted and change nothing in the output.
  auto r = run({"kubernetes", "list", "ignored", "words"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ids = idsIn(r.out, "vke-");
  ASSERT_EQ(ids.size(), 4u) << r.out;
  EXPECT_EQ(r.out, table({"ID", "Name", "Status"}, expectedClusters(ids)));
  EXPECT_EQ(r.err, "");

  auto empty = run({"kubernetes", "list", "-p", projects.at("Empty Project")});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, table({"ID", "Name", "Status"}, {}));

  // An unknown project id fails the service's validation; only the prefix is checked because the
  // rest of the message is validation detail.
  auto refused = run({"kubernetes", "list", "-p", "proj-unknown"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with(
      "\n✗ Error fetching clusters: rpc error: code = InvalidArgument desc = validation error:"))
      << refused.err;
}

TEST_F(ClustersInPages, ListFollowsThePagesToTheEnd) {
  auto r = run({"kubernetes", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto ids = idsIn(r.out, "vke-");
  ASSERT_EQ(ids.size(), 4u) << r.out;
  EXPECT_EQ(r.out, table({"ID", "Name", "Status"}, expectedClusters(ids)));
}

TEST_F(Clusters, DescribeShowsTheDetailList) {
  auto list = run({"kubernetes", "list"});
  const auto ids = idsIn(list.out, "vke-");
  ASSERT_FALSE(ids.empty());

  // The cluster is addressed by name; ID comes from the listing and Zone from the seeded zone_id.
  auto r = run({"kubernetes", "describe", "prod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, details({{"ID", ids[0]},
                            {"Name", "prod"},
                            {"Zone", "fra-1"},
                            {"Phase", "RESOURCE_STATUS_READY"}}));

  auto missing = run({"kubernetes", "describe", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(
      missing.err,
      "\n✗ Error fetching cluster: rpc error: code = NotFound desc = cluster nope not found\n");
}

TEST_F(Clusters, WrongArgumentCountsStopBeforeAnythingElse) {
  run({"auth", "logout"});  // a command that got past the parser would ask for a sign-in
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"kubernetes", "describe"},
        std::vector<std::string>{"kubernetes", "describe", "a", "b"},
        std::vector<std::string>{"kubernetes", "kubeconfig"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Only "describe a b" has four words, so it alone reports receiving 2 arguments; the other two
    // calls pass none.
    const std::string want = args.size() == 4 ? "Error: accepts 1 arg(s), received 2\n"
                                              : "Error: accepts 1 arg(s), received 0\n";
    EXPECT_TRUE(r.err.starts_with(want)) << r.err;
  }
  // The bare group prints its help with status 0; each subcommand line in it starts with two
  // spaces and has a space after the name.
  auto group = run({"kubernetes"});
  EXPECT_EQ(group.status, 0);
  for (const char* command : {"list", "describe", "get-token", "kubeconfig"}) {
    EXPECT_NE(group.out.find("\n  " + std::string(command) + " "), std::string::npos) << group.out;
  }
}

TEST_F(Clusters, KubeconfigAsksFirstAndDeclinesWhenInputEnds) {
  // A closed stdin counts as a refusal: the command still exits 0 and has not even created
  // ~/.kube, so nothing is written before the answer.
  auto r = kubeconfig("prod", std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, question(defaultKubeconfig()) + "\nℹ Operation cancelled\n");
  EXPECT_FALSE(std::filesystem::exists(home + "/.kube"));

  auto no = kubeconfig("prod", "no\n");
  EXPECT_EQ(no.err, question(defaultKubeconfig()) + "\nℹ Operation cancelled\n");
  EXPECT_FALSE(std::filesystem::exists(home + "/.kube"));
}

TEST_F(Clusters, KubeconfigMergesIntoANewFileWithPrivateMode) {
  // An empty answer takes the default Y. A new directory gets 0755 and a new file gets 0600.
  auto r = kubeconfig("prod", "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, merged(defaultKubeconfig()));
  EXPECT_EQ(modeOf(home + "/.kube"), 0755u);
  EXPECT_EQ(modeOf(defaultKubeconfig()), 0600u);
  const std::string written = slurp(defaultKubeconfig());
  EXPECT_NE(written.find("current-context: vesk-prod\n"), std::string::npos) << written;
  EXPECT_NE(written.find("server: https://prod.example.test:6443\n"), std::string::npos) << written;
}

TEST_F(Clusters, KubeconfigYesMergesWithoutAskingOrReading) {
  for (const char* yes : {"--yes", "-y"}) {
    // Removing ~/.kube each round makes the second flag write a fresh file instead of passing on
    // the first round's result.
    std::filesystem::remove_all(home + "/.kube");
    testsupport::RunOptions options;
    options.args = {"kubernetes", "kubeconfig", "prod", yes};
    options.env = env;
    auto r = testsupport::run(testsupport::binaryPath("rizevev"), options);  // stdin closed
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n✓ Kubeconfig merged successfully!\n");
    EXPECT_NE(slurp(defaultKubeconfig()).find("current-context: vesk-prod\n"), std::string::npos);
  }
}

TEST_F(Clusters, KubeconfigKeepsTheModeAndWritesThroughASymlink) {
  const std::string real = home + "/dotfiles/kubeconfig";
  spit(real, kLocal);
  // 0644 differs from the 0600 a new file gets, so finding 0644 afterwards shows the existing mode
  // is kept.
  chmod(real.c_str(), 0644);
  std::filesystem::create_directories(home + "/.kube");
  std::filesystem::create_symlink(real, defaultKubeconfig());

  // The symlink must survive and the real file receive the merge. kLocal's token stays, while its
  // "vesk-prod" context with namespace "stale" is replaced by the service's entry.
  auto r = kubeconfig("prod", "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(defaultKubeconfig()));
  EXPECT_EQ(modeOf(real), 0644u);
  const std::string written = slurp(real);
  EXPECT_NE(written.find("current-context: vesk-prod\n"), std::string::npos) << written;
  EXPECT_NE(written.find("local-token"), std::string::npos) << written;
  EXPECT_EQ(written.find("stale"), std::string::npos) << written;
}

TEST_F(Clusters, KubeconfigWritesOnlyTheFirstFileOfKubeconfig) {
  const std::string first = home + "/a/config", second = home + "/b/config";
  spit(second, kLocal);
  // KUBECONFIG lists two files; the first does not exist yet. It is created and receives the
  // merge, while the second keeps its bytes and the default path stays untouched.
  env["KUBECONFIG"] = first + ":" + second;

  auto r = kubeconfig("prod", "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, merged(first));
  EXPECT_NE(slurp(first).find("current-context: vesk-prod"), std::string::npos);
  EXPECT_EQ(slurp(second), kLocal);
  EXPECT_FALSE(std::filesystem::exists(defaultKubeconfig()));
}

TEST_F(Clusters, KubeconfigFailuresLeaveTheFileUntouched) {
  spit(defaultKubeconfig(), kLocal);

  // The prompt appears before the parse error, so the cluster's kubeconfig is parsed only after
  // the answer.
  auto notAKubeconfig = kubeconfig("broken", "\n");
  EXPECT_EQ(notAKubeconfig.status, 1);
  EXPECT_EQ(notAKubeconfig.err,
            question(defaultKubeconfig()) +
                "\n✗ Failed to merge kubeconfig: failed to parse new kubeconfig: not a kubeconfig: "
                "the document is not a mapping\n");

  // No prompt here: the fetch fails first, so a missing cluster is reported before anything is
  // asked.
  auto refused = kubeconfig("nope", "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "\n✗ Error fetching kubeconfig: rpc error: code = NotFound desc = cluster nope not "
            "found\n");
  // After both failures the existing file is byte for byte what was written before them.
  EXPECT_EQ(slurp(defaultKubeconfig()), kLocal);
}

TEST_F(Clusters, VerboseMergeTellsWhatItDoes) {
  spit(defaultKubeconfig(), kLocal);
  testsupport::RunOptions options;
  options.args = {"-v", "kubernetes", "kubeconfig", "prod"};
  options.env = env;
  options.stdinData = "\n";
  auto r = testsupport::run(testsupport::binaryPath("rizevev"), options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Debug lines go to stdout. Only those from kube.cpp are kept, with the timestamp and source
  // line stripped, so the list below holds the merge's messages alone.
  const std::regex debug(R"(\[DEBUG\] [0-9/]+ [0-9:]+ kube\.cpp:\d+: (.*))");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, debug)) lines.push_back(m[1]);
  }
  // kLocal has one cluster, two contexts and one auth info. The incoming vesk-prod context
  // replaces the stale one instead of adding a third, so the totals end at 2, 2 and 2.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Starting kubeconfig merge, target path: " + defaultKubeconfig(),
                       "Parsed new kubeconfig - clusters: 1, contexts: 1, auth infos: 1",
                       "Loaded existing kubeconfig - clusters: 1, contexts: 2, auth infos: 1",
                       "  Existing cluster: kind",
                       "  Existing context: kind",
                       "  Existing context: vesk-prod",
                       "Merging cluster: vesk-prod (server: https://prod.example.test:6443)",
                       "Merging auth info: vesk-prod",
                       "Merging context: vesk-prod (cluster: vesk-prod, user: vesk-prod)",
                       "After merge, all clusters:",
                       "  Cluster: kind",
                       "  Cluster: vesk-prod",
                       "After merge, all contexts:",
                       "  Context: kind",
                       "  Context: vesk-prod",
                       "Setting current context to: vesk-prod",
                       "Writing merged config to: " + defaultKubeconfig(),
                       "Successfully merged kubeconfig - total clusters: 2, contexts: 2, auth "
                       "infos: 2",
                   }));
}

std::string kubectlPath() {
  // Only these three directories are searched, not PATH; an empty result makes the kubectl tests
  // skip.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    if (access((std::string(dir) + "/kubectl").c_str(), X_OK) == 0)
      return dir + std::string("/kubectl");
  }
  return "";
}

// The merged file as kubectl reads it.
TEST_F(Clusters, KubectlReadsTheMergedFile) {
  const std::string kubectl = kubectlPath();
  if (kubectl.empty())
    GTEST_SKIP() << "kubectl is not installed; the merged file is not checked with it";

  spit(defaultKubeconfig(), kLocal);
  ASSERT_EQ(kubeconfig("prod", "\n").status, 0);

  testsupport::RunOptions options;
  // kubectl gets only HOME, this KUBECONFIG and PATH, so nothing else from the sandbox environment
  // affects what it reads.
  options.env = {{"HOME", home}, {"KUBECONFIG", defaultKubeconfig()}, {"PATH", env["PATH"]}};
  // --minify keeps only the current context's entries, so index 0 is vesk-prod's context, cluster
  // and user. Expected: vesk-prod, namespace apps, the service's server and the exec command
  // rizevev.
  options.args = {"config", "view", "--minify", "-o",
                  "jsonpath={.current-context} {.contexts[0].context.namespace} "
                  "{.clusters[0].cluster.server} {.users[0].user.exec.command}"};
  auto minify = testsupport::run(kubectl, options);
  EXPECT_EQ(minify.status, 0) << minify.err;
  EXPECT_EQ(minify.out, "vesk-prod apps https://prod.example.test:6443 rizevev");

  options.args = {"config", "get-contexts", "-o", "name"};
  auto contexts = testsupport::run(kubectl, options);
  EXPECT_EQ(contexts.status, 0) << contexts.err;
  // The local "kind" context survives the merge, and vesk-prod appears once.
  EXPECT_EQ(contexts.out, "kind\nvesk-prod\n");
}

// The kubeconfig the service makes for a cluster (a CA certificate, no server to
// answer): kubectl accepts it and asks rizevev for the token before it fails to connect.
TEST_F(Clusters, KubectlRunsTheCredentialPluginOfTheServicesKubeconfig) {
  const std::string kubectl = kubectlPath();
  if (kubectl.empty()) GTEST_SKIP() << "kubectl is not installed";
  // "staging" has no seeded kubeconfig, so this fetches the one the service makes itself.
  ASSERT_EQ(kubeconfig("staging", "\n").status, 0);

  // kubectl finds `rizevev` on PATH: a stand-in that notes the call, then runs the real one.
  const std::string bin = home + "/plugin-bin", calls = home + "/plugin-calls";
  // The script appends its arguments to the calls file, then execs the built binary with the same
  // arguments, so the token is still produced.
  spit(bin + "/rizevev", "#!/bin/sh\necho \"$*\" >>'" + calls + "'\nexec '" +
                             testsupport::binaryPath("rizevev") + "' \"$@\"\n");
  // owner_all sets read, write and execute for the owner alone, enough for kubectl to run the
  // script.
  std::filesystem::permissions(bin + "/rizevev", std::filesystem::perms::owner_all);
  testsupport::RunOptions options;
  options.env = env;
  options.env["KUBECONFIG"] = defaultKubeconfig();
  // Putting the script's directory first makes kubectl find it before any other rizevev on PATH.
  options.env["PATH"] = bin + ":" + env["PATH"];
  // No server answers, so the timeout bounds how long the failing request can run.
  options.args = {"get", "ns", "--request-timeout=5s"};
  auto r = testsupport::run(kubectl, options);
  EXPECT_NE(r.status, 0);
  // Called at least once (kubectl may retry the failed connection), always for the token.
  const std::string called = slurp(calls);
  EXPECT_FALSE(called.empty()) << r.err;
  std::istringstream lines(called);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "kubernetes get-token");
  // The absence of "certificate" in the error shows kubectl accepted the CA data and failed only
  // at the connection.
  EXPECT_EQ(r.err.find("certificate"), std::string::npos) << r.err;
}

}  // namespace
