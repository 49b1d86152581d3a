// Platform sandboxes with a seed of their own: SeedSandbox only starts the
// emulator with it; SeededSandbox is also signed in, its projects known by name
// and the first one the default project.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "emulator.h"
#include "tables.h"

namespace e2e {

class SeedSandbox : public PlatformSandbox {
 protected:
  virtual std::string seed() const = 0;

  std::vector<std::string> emulatorArgs() const override {
    const std::string path = home + "/seed.json";
    spit(path, seed());
    std::vector<std::string> args = {"--seed", path};
    if (pageSize > 0) args.insert(args.end(), {"--page-size", std::to_string(pageSize)});
    return args;
  }

  testsupport::RunResult runWithInput(const std::vector<std::string>& args,
                                      const std::string& input) const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    options.stdinData = input;
    return testsupport::run(testsupport::binaryPath("rizevev"), options);
  }

  // Identifiers of one kind in the order a command printed them.
  static std::vector<std::string> idsIn(const std::string& text, const std::string& prefix) {
    std::vector<std::string> ids;
    const std::regex id(prefix + "[0-9a-z]{26}");
    for (std::sregex_iterator m(text.begin(), text.end(), id), end; m != end; ++m) {
      if (std::find(ids.begin(), ids.end(), m->str()) == ids.end()) ids.push_back(m->str());
    }
    return ids;
  }

  int pageSize = 0;  // > 0: the emulator answers lists in pages of this size
};

class SeededSandbox : public SeedSandbox {
 protected:
  void SetUp() override {
    SeedSandbox::SetUp();
    auto login = run({"auth", "login"});
    ASSERT_EQ(login.status, 0) << login.err;
    // The project chooser lists every project as "<name> (<id>)"; the first becomes the default.
    auto choose = runWithInput({"storage", "buckets", "list"}, "1\n");
    ASSERT_EQ(choose.status, 0) << choose.err;
    const std::regex option(R"(\[\d+\] (.+) \((proj-[0-9a-z]{26})\))");
    for (std::sregex_iterator m(choose.err.begin(), choose.err.end(), option), end; m != end; ++m) {
      projects[(*m)[1]] = (*m)[2];
    }
    ASSERT_FALSE(projects.empty()) << choose.err;
  }

  std::map<std::string, std::string> projects;  // name -> identifier
};

}  // namespace e2e
