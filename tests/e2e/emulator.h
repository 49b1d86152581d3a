// A vesk-emulator started for one test, and a browser stand-in on PATH.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e.h"
#include "support/ports.h"

namespace e2e {

class Emulator {
 public:
  explicit Emulator(const std::string& dir, std::vector<std::string> extraArgs = {}) {
    const std::string envFile = dir + "/emulator.env";
    std::vector<std::string> args = {testsupport::binaryPath("emulator/vesk-emulator"),
                                     "--api-port",
                                     "0",
                                     "--idp-port",
                                     "0",
                                     "--env-file",
                                     envFile};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 300 && !std::filesystem::exists(envFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::istringstream lines(slurp(envFile));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("export ")) line = line.substr(7);
      auto eq = line.find('=');
      if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    const std::string issuer = env["RIZEVEV_OIDC_ISSUER"];
    idpPort = std::stoi(issuer.substr(issuer.rfind(':') + 1));
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      kill(pid_, SIGCONT);  // a frozen emulator ends too
      waitpid(pid_, nullptr, 0);
    }
  }

  // A frozen emulator still accepts connections (the kernel does) but never answers.
  void freeze() const { kill(pid_, SIGSTOP); }

  // One of the identity provider's test knobs, e.g. admin("no-refresh-token?on=1").
  void admin(const std::string& pathAndQuery) const {
    httplib::Client client("127.0.0.1", idpPort);
    auto res = client.Post(("/admin/" + pathAndQuery).c_str());
    ASSERT_TRUE(res && res->status == 200) << pathAndQuery;
  }

  // How many token requests of this grant type the identity provider has had.
  int tokenGrants(const std::string& grantType) const {
    httplib::Client client("127.0.0.1", idpPort);
    auto res = client.Get("/admin/stats");
    if (!res || res->status != 200) return -1;
    return nlohmann::json::parse(res->body)["tokenGrants"].value(grantType, 0);
  }

  std::map<std::string, std::string> env;  // the lines it printed for rizevev
  int idpPort = 0;

 private:
  pid_t pid_ = -1;
};

// A browser on another machine: it signs in at the provider and follows the
// redirects up to the callback's address, which it never loads (its localhost is
// not ours). Returns that last address, as the user would copy it.
inline std::string browseElsewhere(const std::string& url, int callbackPort) {
  const std::string callback = "http://localhost:" + std::to_string(callbackPort) + "/";
  std::string next = url;
  for (int hop = 0; hop < 10 && !next.starts_with(callback); ++hop) {
    const size_t path = next.find('/', next.find("//") + 2);
    httplib::Client site(next.substr(0, path));
    site.set_url_encode(false);  // the URL exactly as the program and the provider wrote it
    auto res = site.Get(next.substr(path));
    if (!res || res->status != 302) return "";
    next = res->get_header_value("Location");
  }
  return next;
}

// A sandbox with an emulator, the browser stand-in as xdg-open, and the
// environment that points rizevev at both.
class PlatformSandbox : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    emulator = std::make_unique<Emulator>(home, emulatorArgs());
    for (const auto& [k, v] : emulator->env) env[k] = v;
    callbackPort = testsupport::freeLoopbackPort();
    env["RIZEVEV_OIDC_PORT"] = std::to_string(callbackPort);
    const std::string bin = home + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(testsupport::sourcePath("scripts/fake-browser"),
                                    bin + "/xdg-open");
    env["PATH"] = bin + ":" + env["PATH"];
  }
  void TearDown() override {
    emulator.reset();
    Sandbox::TearDown();
  }
  virtual std::vector<std::string> emulatorArgs() const { return {}; }

  std::unique_ptr<Emulator> emulator;
  int callbackPort = 0;
};

}  // namespace e2e
