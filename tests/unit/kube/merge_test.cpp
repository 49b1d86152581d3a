/*
 * Drives `kube::MergeKubeconfig` and `kube::GetKubeconfigPath` against files in a scratch
 * directory, with settings whose KUBECONFIG points at that directory. A merge reads the local file
 * and puts each supplied cluster, user and context in place of the local entry of the same name,
 * whole. It keeps every other local entry and key, and takes current-context from the supplied
 * document. Refused input, whether supplied or local, must leave the local file byte for byte as
 * it was. The fixture's `entry` and `names` read the written result back with yaml-cpp.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include "kube/kube.h"
#include "support/scratch.h"
#include "support/settings.h"
#include "support/yaml.h"

namespace {

using testing_store::modeOf;
using testing_store::ScratchDir;
using testing_store::slurp;
using testing_store::Umask;

// A cluster's document as the service hands it out.
const char* const kSupplied = R"(apiVersion: v1
kind: Config
clusters:
- name: vesk-prod
  cluster:
    server: https://prod.example.test:6443
    certificate-authority-data: Q0E=
  future-field: travels with its entry
users:
- name: vesk-prod
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: rizevev
      args: [kubernetes, get-token]
contexts:
- name: vesk-prod
  context: {cluster: vesk-prod, user: vesk-prod, namespace: "true"}
current-context: vesk-prod
preferences: {colors: true}
)";

// A local file that already holds an entry of each supplied name, and entries of its own.
const char* const kLocal = R"(apiVersion: v1
kind: Config
clusters:
- name: vesk-prod
  cluster: {server: https://old.example.test, insecure-skip-tls-verify: true}
- name: kind
  cluster: {server: https://127.0.0.1:36443}
users:
- name: vesk-prod
  user: {token: old-token}
- name: kind
  user: {token: "12345"}
contexts:
- name: kind
  context: {cluster: kind, user: kind}
- name: vesk-prod
  context: {cluster: vesk-prod, user: vesk-prod, namespace: old}
current-context: kind
preferences: {}
extensions:
- name: local-extension
  extension: {keep: me}
x-local-note: kept as well
)";

// For example, nested(3) is "[[[]]]": a flow sequence nested `depth` levels deep, used to reach
// the nesting limit.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class Merge : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, and `path` and `settings` depend on `dir`, so
  // `dir` has to stay first.
  ScratchDir dir;
  std::string path = dir / "kube/config";
  util::Settings settings = testing_store::settingsWith({{"KUBECONFIG", path}});
  // A fixed umask of 022 makes the file modes checked later independent of the runner's own umask.
  Umask mask{022};

  void writeLocal(const std::string& text) {
    // The scratch directory starts without kube/, so it is created before the file is written.
    std::filesystem::create_directories(dir / "kube");
    std::ofstream(path) << text;
  }

  // The entry of `name` in one of the three lists, or an undefined node.
  static YAML::Node entry(const YAML::Node& doc, const std::string& list, const std::string& name) {
    // Returns the first entry with a matching name. A list absent from `doc` gives no iterations,
    // so the lookup ends undefined.
    for (const auto& e : doc[list])
      if (e["name"].as<std::string>() == name) return e;
    return YAML::Node(YAML::NodeType::Undefined);
  }
  static std::vector<std::string> names(const YAML::Node& doc, const std::string& list) {
    std::vector<std::string> out;
    // Names come back in document order, so the tests can check where each merged entry landed.
    for (const auto& e : doc[list]) out.push_back(e["name"].as<std::string>());
    return out;
  }
};

TEST_F(Merge, ReplacesEntriesWholeByNameAndKeepsEverythingLocal) {
  writeLocal(kLocal);
  ASSERT_TRUE(kube::MergeKubeconfig(settings, kSupplied));
  const YAML::Node doc = YAML::LoadFile(path);

  EXPECT_EQ(doc["apiVersion"].as<std::string>(), "v1");
  EXPECT_EQ(doc["kind"].as<std::string>(), "Config");
  // The supplied vesk-prod takes the local entry's position: first among clusters, second among
  // contexts.
  EXPECT_EQ(names(doc, "clusters"), (std::vector<std::string>{"vesk-prod", "kind"}));
  EXPECT_EQ(names(doc, "users"), (std::vector<std::string>{"vesk-prod", "kind"}));
  EXPECT_EQ(names(doc, "contexts"), (std::vector<std::string>{"kind", "vesk-prod"}));

  // The supplied entries in place of the local ones: no field of the old entry survives.
  const YAML::Node prod = entry(doc, "clusters", "vesk-prod");
  EXPECT_EQ(prod["cluster"]["server"].as<std::string>(), "https://prod.example.test:6443");
  // The old entry's `insecure-skip-tls-verify` is gone, so entries are replaced whole, not merged
  // field by field.
  EXPECT_FALSE(prod["cluster"]["insecure-skip-tls-verify"]);
  EXPECT_EQ(prod["future-field"].as<std::string>(), "travels with its entry");
  EXPECT_FALSE(entry(doc, "users", "vesk-prod")["user"]["token"]);
  EXPECT_EQ(entry(doc, "users", "vesk-prod")["user"]["exec"]["command"].as<std::string>(),
            "rizevev");
  EXPECT_EQ(entry(doc, "contexts", "vesk-prod")["context"]["namespace"].as<std::string>(), "true");

  // Local entries of other names, preferences, extensions and unknown keys stay;
  // scalars keep their type (a quoted number stays a string).
  EXPECT_EQ(entry(doc, "clusters", "kind")["cluster"]["server"].as<std::string>(),
            "https://127.0.0.1:36443");
  // yaml-cpp tags a quoted scalar "!", so this shows "12345" was written back quoted rather than
  // as a number.
  EXPECT_EQ(entry(doc, "users", "kind")["user"]["token"].Tag(), "!");
  EXPECT_TRUE(doc["preferences"].IsMap());
  EXPECT_EQ(doc["preferences"].size(), 0u);
  EXPECT_EQ(doc["extensions"][0]["extension"]["keep"].as<std::string>(), "me");
  EXPECT_EQ(doc["x-local-note"].as<std::string>(), "kept as well");

  EXPECT_EQ(doc["current-context"].as<std::string>(), "vesk-prod");
}

TEST_F(Merge, CurrentContextIsAlwaysTheSuppliedOne) {
  // Neither supplied text names a current context, and the merged file then holds an empty one in
  // place of the local "kind". The local contexts themselves stay.
  for (const char* supplied : {"", "apiVersion: v1\nkind: Config\nclusters: []\n"}) {
    writeLocal(kLocal);
    ASSERT_TRUE(kube::MergeKubeconfig(settings, supplied)) << supplied;
    const YAML::Node doc = YAML::LoadFile(path);
    EXPECT_EQ(doc["current-context"].as<std::string>(), "") << supplied;
    EXPECT_EQ(names(doc, "contexts"), (std::vector<std::string>{"kind", "vesk-prod"}));
  }
}

TEST_F(Merge, EmptyOrMissingLocalFileBecomesACompleteDocument) {
  for (bool exists : {false, true}) {
    // Starts each pass without the kube directory, so the first pass covers a missing file and the
    // second an empty one.
    std::filesystem::remove_all(dir / "kube");
    if (exists) writeLocal("");
    ASSERT_TRUE(kube::MergeKubeconfig(settings, kSupplied));
    const YAML::Node doc = YAML::LoadFile(path);
    EXPECT_EQ(doc["kind"].as<std::string>(), "Config");
    EXPECT_EQ(names(doc, "clusters"), std::vector<std::string>{"vesk-prod"});
    EXPECT_TRUE(doc["preferences"].IsMap());
    EXPECT_EQ(modeOf(dir / "kube"), 0755u);
    // A new file is created 0600. The empty local file was made 0644 under the fixture's umask,
    // and the merge keeps that mode.
    EXPECT_EQ(modeOf(path), exists ? 0644u : 0600u);
  }
}

TEST_F(Merge, RefusedDocumentsLeaveTheLocalFileAsItWas) {
  struct Case {
    std::string supplied, local, error;
  };
  // Errors are matched by prefix, so a case can leave out parser positions or details that follow
  // the stated part.
  const Case cases[] = {
      {"clusters: [", kLocal, "failed to parse new kubeconfig: yaml: line 1, column "},
      {"just some text", kLocal,
       "failed to parse new kubeconfig: not a kubeconfig: the document is not a mapping"},
      {"apiVersion: v1\nkind: Pod\n", kLocal,
       "failed to parse new kubeconfig: not a kubeconfig: kind \"Pod\" is not \"Config\""},
      {"clusters: {a: b}\n", kLocal,
       "failed to parse new kubeconfig: clusters: expected a list of named entries"},
      {"contexts:\n- name: a\n- name: a\n", kLocal,
       "failed to parse new kubeconfig: duplicate name \"a\" in contexts"},
      {"users:\n- name: a\n  user: token\n", kLocal,
       "failed to parse new kubeconfig: users[0].user: expected a mapping"},
      {kSupplied, "clusters: [", "failed to load existing kubeconfig: " + path + ": yaml: line 1"},
      {kSupplied, "- a list", "failed to load existing kubeconfig: " + path + ": not a kubeconfig"},
      // Aliases: one inside its own anchor, and nested ones that expand without bound.
      {"clusters: &a [*a]\n", kLocal,
       "failed to parse new kubeconfig: yaml: line 1, column 15: alias *a refers to a node that "
       "contains it"},
      {kSupplied, "x: &a {k: [*a]}\n",
       "failed to load existing kubeconfig: " + path +
           ": yaml: line 1, column 12: alias *a refers to a node that contains it"},
      {testsupport::billionLaughs(), kLocal,
       "failed to parse new kubeconfig: yaml: line 6, column 25: aliases expand to more than "
       "100000 nodes"},
      {nested(101), kLocal,
       "failed to parse new kubeconfig: yaml: line 1, column 101: nested more than 100 levels "
       "deep"},
      {"a: &a " + nested(60) + "\nb: [" + std::string(50, '[') + "*a" + std::string(50, ']') +
           "]\n",
       kLocal, "failed to parse new kubeconfig: yaml: line 2, column 55: nested more than 100"},
      // A second document would be lost in the merge.
      {std::string(kSupplied) + "---\nclusters: []\n", kLocal,
       "failed to parse new kubeconfig: yaml: line 21, column 1: a second document; a "
       "kubeconfig is one document"},
      {kSupplied, std::string(kLocal) + "---\n- more\n",
       "failed to load existing kubeconfig: " + path + ": yaml: line 24, column 1: a second"},
  };
  for (const Case& c : cases) {
    writeLocal(c.local);
    auto merged = kube::MergeKubeconfig(settings, c.supplied);
    ASSERT_FALSE(merged) << c.supplied;
    EXPECT_TRUE(merged.error().message.starts_with(c.error)) << merged.error().message;
    // After every refusal the file must still hold the local text, unchanged.
    EXPECT_EQ(slurp(path), c.local);
  }
}

TEST_F(Merge, UnreadableLocalFileIsNeitherParsedNorReplaced) {
  // Permission bits do not stop root from reading, so the case cannot fail as expected under root.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeLocal(kLocal);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto merged = kube::MergeKubeconfig(settings, kSupplied);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message,
            "failed to load existing kubeconfig: open " + path + ": permission denied");
  // Read access is given back only so that `slurp` can confirm the file was not replaced.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(slurp(path), kLocal);
}

// Something else in place of the local file is refused at once, neither waited
// for (a FIFO without writer) nor read without end (a device), and never replaced.
TEST_F(Merge, OnlyARegularLocalFileOfBoundedSizeIsRead) {
  std::filesystem::create_directories(dir / "kube");
  const std::string fifo = dir / "kube/fifo", zero = dir / "kube/zero", big = dir / "kube/big";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  // "# " plus 16 MiB of 'x' plus "\n" makes (16 << 20) + 3 bytes: one YAML comment line, just over
  // the 16 MiB limit.
  std::ofstream(big) << "# " << std::string(16 << 20, 'x') << "\n";
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "read " + fifo + ": not a regular file"},
      {zero, "read " + zero + ": not a regular file"},
      {"/dev/full", "read /dev/full: not a regular file"},
      {big, "read " + big + ": larger than 16 MiB"},
  };
  for (const auto& [local, error] : cases) {
    // Each special file is used through its own settings with KUBECONFIG pointing straight at it.
    auto merged =
        kube::MergeKubeconfig(testing_store::settingsWith({{"KUBECONFIG", local}}), kSupplied);
    ASSERT_FALSE(merged) << local;
    EXPECT_EQ(merged.error().message, "failed to load existing kubeconfig: " + error);
  }
  // Each special file is still there as it was, so none was replaced by a merged file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(zero));
  EXPECT_EQ(std::filesystem::file_size(big), (16u << 20) + 3);
}

TEST_F(Merge, FailuresOfTheDirectoryAndOfAnEmptyPath) {
  // A regular file sits where the kube directory belongs, so creating the directory fails.
  std::ofstream(dir / "kube") << "a file where the directory belongs";
  auto blocked = kube::MergeKubeconfig(settings, kSupplied);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "failed to create .kube directory: mkdir " + (dir / "kube") + ": not a directory");

  // With neither KUBECONFIG nor HOME set, the path is empty, as the last `GetKubeconfigPath` case
  // shows, and the failure surfaces at the write.
  auto nowhere = kube::MergeKubeconfig(testing_store::settingsWith({}), kSupplied);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message,
            "failed to write merged kubeconfig: open : no such file or directory");
}

TEST(GetKubeconfigPath, FirstNonEmptyElementOfKubeconfigElseHome) {
  struct Case {
    std::optional<std::string> kubeconfig, home;
    std::string path;
  };
  // Empty elements of KUBECONFIG are skipped, and when all of them are empty or it is unset, the
  // path falls back to HOME/.kube/config. A trailing slash on HOME is not doubled, and a relative
  // path is returned as given.
  const Case cases[] = {
      {"/a/config:/b/config", "/home/u", "/a/config"},
      {"relative//x", "/home/u", "relative//x"},
      {":/b/config", "/home/u", "/b/config"},
      {"::/b/config:/c", "/home/u", "/b/config"},
      {"::", "/home/u", "/home/u/.kube/config"},
      {"", "/home/u/", "/home/u/.kube/config"},
      {std::nullopt, "/home/u", "/home/u/.kube/config"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    if (c.kubeconfig) env["KUBECONFIG"] = *c.kubeconfig;
    if (c.home) env["HOME"] = *c.home;
    EXPECT_EQ(kube::GetKubeconfigPath(testing_store::settingsWith(env)), c.path)
        << c.kubeconfig.value_or("(unset)");
  }
}

}  // namespace
