#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "kube/kube.h"
#include "support/scratch.h"
#include "support/settings.h"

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

class Merge : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir / "kube/config";
  util::Settings settings = testing_store::settingsWith({{"KUBECONFIG", path}});
  Umask mask{022};

  void writeLocal(const std::string& text) {
    std::filesystem::create_directories(dir / "kube");
    std::ofstream(path) << text;
  }

  // The entry of `name` in one of the three lists, or an undefined node.
  static YAML::Node entry(const YAML::Node& doc, const std::string& list, const std::string& name) {
    for (const auto& e : doc[list])
      if (e["name"].as<std::string>() == name) return e;
    return YAML::Node(YAML::NodeType::Undefined);
  }
  static std::vector<std::string> names(const YAML::Node& doc, const std::string& list) {
    std::vector<std::string> out;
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
  EXPECT_EQ(names(doc, "clusters"), (std::vector<std::string>{"vesk-prod", "kind"}));
  EXPECT_EQ(names(doc, "users"), (std::vector<std::string>{"vesk-prod", "kind"}));
  EXPECT_EQ(names(doc, "contexts"), (std::vector<std::string>{"kind", "vesk-prod"}));

  // The supplied entries in place of the local ones: no field of the old entry survives.
  const YAML::Node prod = entry(doc, "clusters", "vesk-prod");
  EXPECT_EQ(prod["cluster"]["server"].as<std::string>(), "https://prod.example.test:6443");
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
  EXPECT_EQ(entry(doc, "users", "kind")["user"]["token"].Tag(), "!");
  EXPECT_TRUE(doc["preferences"].IsMap());
  EXPECT_EQ(doc["preferences"].size(), 0u);
  EXPECT_EQ(doc["extensions"][0]["extension"]["keep"].as<std::string>(), "me");
  EXPECT_EQ(doc["x-local-note"].as<std::string>(), "kept as well");

  EXPECT_EQ(doc["current-context"].as<std::string>(), "vesk-prod");
}

TEST_F(Merge, CurrentContextIsAlwaysTheSuppliedOne) {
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
    std::filesystem::remove_all(dir / "kube");
    if (exists) writeLocal("");
    ASSERT_TRUE(kube::MergeKubeconfig(settings, kSupplied));
    const YAML::Node doc = YAML::LoadFile(path);
    EXPECT_EQ(doc["kind"].as<std::string>(), "Config");
    EXPECT_EQ(names(doc, "clusters"), std::vector<std::string>{"vesk-prod"});
    EXPECT_TRUE(doc["preferences"].IsMap());
    EXPECT_EQ(modeOf(dir / "kube"), 0755u);
    EXPECT_EQ(modeOf(path), exists ? 0644u : 0600u);
  }
}

TEST_F(Merge, RefusedDocumentsLeaveTheLocalFileAsItWas) {
  struct Case {
    std::string supplied, local, error;
  };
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
  };
  for (const Case& c : cases) {
    writeLocal(c.local);
    auto merged = kube::MergeKubeconfig(settings, c.supplied);
    ASSERT_FALSE(merged) << c.supplied;
    EXPECT_TRUE(merged.error().message.starts_with(c.error)) << merged.error().message;
    EXPECT_EQ(slurp(path), c.local);
  }
}

TEST_F(Merge, UnreadableLocalFileIsNeitherParsedNorReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeLocal(kLocal);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  auto merged = kube::MergeKubeconfig(settings, kSupplied);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message,
            "failed to load existing kubeconfig: open " + path + ": permission denied");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(slurp(path), kLocal);
}

TEST_F(Merge, FailuresOfTheDirectoryAndOfAnEmptyPath) {
  std::ofstream(dir / "kube") << "a file where the directory belongs";
  auto blocked = kube::MergeKubeconfig(settings, kSupplied);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message,
            "failed to create .kube directory: mkdir " + (dir / "kube") + ": not a directory");

  auto nowhere =
      kube::MergeKubeconfig(testing_store::settingsWith({{"KUBECONFIG", ":" + path}}), kSupplied);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message,
            "failed to write merged kubeconfig: open : no such file or directory");
}

TEST(GetKubeconfigPath, FirstElementOfKubeconfigElseHome) {
  struct Case {
    std::optional<std::string> kubeconfig, home;
    std::string path;
  };
  const Case cases[] = {
      {"/a/config:/b/config", "/home/u", "/a/config"},
      {"relative//x", "/home/u", "relative//x"},
      {":/b/config", "/home/u", ""},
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
