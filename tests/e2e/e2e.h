// A sandbox per test: its own HOME, configuration and cache directories, and
// an explicit environment for every run of the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace e2e {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs `script` (sh) in a private mount namespace in which `dir` is a small tmpfs
// holding a copy of what `dir` held; `fill` takes up all of its room and `leave N`
// gives N KiB of it back. The test is
// skipped where such a namespace cannot be had.
inline testsupport::RunResult onSmallDisk(const std::map<std::string, std::string>& env,
                                          const std::string& dir, const std::string& script) {
  const std::string prologue =
      "stage=$(mktemp -d) && cp -a \"$DIR/.\" \"$stage/\" &&"
      " mount -t tmpfs -o size=8m tmpfs \"$DIR\" && cp -a \"$stage/.\" \"$DIR/\" || exit 99\n"
      "fill() { head -c 67108864 /dev/zero >\"$DIR/.filler\" 2>/dev/null; true; }\n"
      "leave() { truncate -s \"-$(($1 * 1024))\" \"$DIR/.filler\"; }\n";
  testsupport::RunOptions options{
      .args = {"-rm", "/bin/sh", "-c", prologue + script}, .env = env, .timeoutSeconds = 60};
  options.env["DIR"] = dir;
  options.env["RZ"] = testsupport::binaryPath("rizevev");
  return testsupport::run("/usr/bin/unshare", options);
}

#define SKIP_WITHOUT_SMALL_DISK(r)                                                \
  if ((r).status == 99 || (r).status == 127 || (r).err.starts_with("unshare:")) { \
    GTEST_SKIP() << "no private tmpfs here: " << (r).err;                         \
  }

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    umask(022);
    home = testsupport::makeTempDir();
    configDir = home + "/config";
    cacheDir = home + "/cache";
    env = {{"HOME", home},
           {"RIZEVEV_CONFIG_DIR", configDir},
           {"RIZEVEV_CACHE_DIR", cacheDir},
           {"PATH", "/usr/local/bin:/usr/bin:/bin"},
           {"TERM", "dumb"},
           {"CI", "true"}};
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  std::string configPath() const { return configDir + "/config.json"; }

  testsupport::RunResult run(const std::vector<std::string>& args,
                             const std::string& exe = "rizevev") const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    return testsupport::run(testsupport::binaryPath(exe.c_str()), options);
  }

  std::string home, configDir, cacheDir;
  std::map<std::string, std::string> env;
};

}  // namespace e2e
