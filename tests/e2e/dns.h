// The DNS fixture: an emulator seeded with one project of zones, a signed-in account
// with that project as the default, and the requests the emulator received.
#pragma once

#include <optional>

#include "emulator.h"
#include "tables.h"

namespace e2e {

// One project with zones for every lookup shape: an ordinary domain, a two-label
// public suffix, a private-section suffix, a delegated sub-zone without its parent,
// unusual name-server lists and a zone whose DNSSEC yields no DS record.
inline const char* const kSeed = R"({"organizations": [{"name": "Acme", "projects": [{
  "name": "Web Shop", "members": ["demo@example.test"],
  "zones": [
    {"name": "example.com", "verified": true, "deletion_protected": true, "record_sets": [
      {"name": "www", "type": "A", "ttl": 300, "records": ["192.0.2.10", "192.0.2.11"]},
      {"name": "example.com.", "type": "TXT", "ttl": 600,
       "records": [{"content": "v=spf1 -all", "disabled": true}]}]},
    {"name": "example.co.uk"},
    {"name": "alice.github.io"},
    {"name": "sub.example.org"},
    {"name": "fresh.test"},
    {"name": "dots.test", "verified": true,
     "nameservers": ["ns1.dots.test.", "ns2.dots.test..", "ns3.dots.test"]},
    {"name": "bare.test", "verified": true, "nameservers": []},
    {"name": "nods.test", "dnssec_ds": false}
  ]}]}]})";

class DNS : public PlatformSandbox {
 public:
  using Rows = e2e::Rows;

 protected:
  std::vector<std::string> emulatorArgs() const override {
    spit(home + "/seed.json", seed());
    std::vector<std::string> args = {"--seed", home + "/seed.json", "--request-log", requestLog()};
    if (!failing().empty()) args.insert(args.end(), {"--fail-requests", failing()});
    return args;
  }
  virtual std::string seed() const { return kSeed; }
  virtual std::string failing() const { return ""; }

  void SetUp() override {
    PlatformSandbox::SetUp();
    auto login = run({"auth", "login"});
    ASSERT_EQ(login.status, 0) << login.err;
    // The one project is chosen at the numbered prompt and becomes the default (even
    // where the list itself then fails).
    rz({"dns", "zones", "list"}, "1\n");
    ASSERT_NE(slurp(configPath()).find("\"projectId\": \"proj-"), std::string::npos)
        << slurp(configPath());
    std::ofstream(requestLog(), std::ios::trunc);  // the emulator keeps appending to it
  }

  std::string requestLog() const { return home + "/requests.log"; }

  testsupport::RunResult rz(const std::vector<std::string>& args,
                            std::optional<std::string> input = std::nullopt) const {
    testsupport::RunOptions options;
    options.args = args;
    options.env = env;
    options.stdinData = std::move(input);
    return testsupport::run(testsupport::binaryPath("rizevev"), options);
  }

  // The requests of one type the emulator received since SetUp, fields as protobuf text.
  std::vector<std::string> requests(const std::string& type) const {
    std::vector<std::string> found;
    std::istringstream lines(slurp(requestLog()));
    const std::string prefix = "vesk.api.v1." + type + " ";
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    }
    return found;
  }
  std::string lastRequest(const std::string& type) const {
    auto found = requests(type);
    return found.empty() ? "" : found.back();
  }
  std::string onlyRequest(const std::string& type) const {
    auto found = requests(type);
    EXPECT_EQ(found.size(), 1u) << type;
    return found.empty() ? "" : found[0];
  }

  std::string zoneFile(const std::string& name, const std::string& text) const {
    const std::string path = home + "/" + name;
    spit(path, text);
    return path;
  }
};

}  // namespace e2e
