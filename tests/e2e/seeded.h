// A platform sandbox with a seed of its own, signed in, its projects known by
// name and the first one the default project.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "emulator.h"
#include "visual/table.h"

namespace e2e {

class SeededSandbox : public PlatformSandbox {
 protected:
  virtual std::string seed() const = 0;

  std::vector<std::string> emulatorArgs() const override {
    const std::string path = home + "/seed.json";
    spit(path, seed());
    std::vector<std::string> args = {"--seed", path};
    if (pageSize > 0) args.insert(args.end(), {"--page-size", std::to_string(pageSize)});
    return args;
  }

  void SetUp() override {
    if (pageSize > 0 && !emulatorPages()) {
      Sandbox::SetUp();
      GTEST_SKIP() << "vesk-emulator has no --page-size yet; paging is not exercised";
    }
    PlatformSandbox::SetUp();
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

  testsupport::RunResult runWithInput(const std::vector<std::string>& args,
                                      const std::string& input) const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    options.stdinData = input;
    return testsupport::run(testsupport::binaryPath("rizevev"), options);
  }

  // Whether the emulator can hand out lists in pages.
  static bool emulatorPages() {
    testsupport::RunOptions options;
    options.args = {"--help"};
    return testsupport::run(testsupport::binaryPath("emulator/vesk-emulator"), options)
               .out.find("--page-size") != std::string::npos;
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

  static std::string table(const visual::Row& headers, const std::vector<visual::Row>& rows) {
    std::ostringstream out;
    visual::renderTable(out, headers, rows);
    return out.str();
  }
  static std::string details(const std::vector<visual::Field>& fields) {
    std::ostringstream out;
    visual::renderDetails(out, fields);
    return out.str();
  }

  int pageSize = 0;  // > 0: the emulator answers lists in pages of this size
  std::map<std::string, std::string> projects;  // name -> identifier
};

}  // namespace e2e
