// The three programs: the front (bin/rizevev) runs the local commands without any
// network library and hands sign-in and renewal to the session program, which
// loads none of the platform API's libraries, and everything else to the full
// program; an installed copy works like the build tree, and a missing or foreign
// program is a clear error that leaves the local commands working.
#include <buildinfo.h>

#include <fstream>
#include <optional>
#include <regex>

#include "emulator.h"

namespace {

namespace fs = std::filesystem;

// The program `name` that the front at `front` runs.
std::string programOf(const std::string& front, const char* name = buildinfo::fullProgramName) {
  return (fs::path(front).parent_path() / buildinfo::fullProgramDir / name).lexically_normal();
}

std::string ldd(const std::string& exe) {
  auto r = testsupport::run("/usr/bin/ldd", {.args = {exe}, .env = {{"PATH", "/usr/bin:/bin"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Layout, TheFrontLoadsNoNetworkLibrary) {
  const char* network[] = {"libgrpc", "libgpr",    "libprotobuf", "libabsl", "libcurl",
                           "libssl",  "libcrypto", "libyaml-cpp", "libpsl"};
  for (const char* front : {"rizevev", "rizevev-release"}) {
    const std::string libraries = ldd(testsupport::binaryPath(front));
    for (const char* library : network)
      EXPECT_EQ(libraries.find(library), std::string::npos) << front << " loads " << library;
  }
  // The same look at the full program does find one (gRPC itself may be linked in).
  const std::string front = fs::canonical(testsupport::binaryPath("rizevev"));
  EXPECT_NE(ldd(programOf(front)).find("libssl"), std::string::npos);
  // The session program talks to the identity provider alone, and both load
  // libcurl with the HTTP module, when they first send a request.
  const std::string session = ldd(programOf(front, buildinfo::sessionProgramName));
  for (const char* library : {"libgrpc", "libgpr", "libprotobuf", "libabsl", "libyaml-cpp"})
    EXPECT_EQ(session.find(library), std::string::npos) << "the session program loads " << library;
  EXPECT_EQ(session.find("libcurl"), std::string::npos);
  EXPECT_EQ(ldd(programOf(front)).find("libcurl"), std::string::npos);
  EXPECT_NE(ldd(programOf(front, buildinfo::httpModuleName)).find("libcurl"), std::string::npos);
}

// A copy installed with DESTDIR, shared by the tests of this suite.
class Installed : public e2e::PlatformSandbox {
 protected:
  static void SetUpTestSuite() {
    root = new std::string(testsupport::makeTempDir());
    testsupport::RunOptions options{
        .args = {"--install", testsupport::binaryPath(""), "--prefix", "/usr"},
        .env = {{"DESTDIR", *root}, {"PATH", "/usr/bin:/bin"}},
        .timeoutSeconds = 120};
    auto r = testsupport::run(RZ_CMAKE_COMMAND, options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root);
    delete root;
  }

  // One project with one object-storage user, for a command that calls the API.
  std::vector<std::string> emulatorArgs() const override {
    const std::string seed = home + "/seed.json";
    e2e::spit(seed, R"({"organizations":[{"name":"Org","projects":[{"name":"Installed Project",
        "members":["demo@example.test"],"storage_users":[{"name":"backup"}]}]}]})");
    return {"--seed", seed};
  }

  testsupport::RunResult runAt(const std::string& exe, const std::vector<std::string>& args,
                               std::optional<std::string> input = std::nullopt) const {
    return testsupport::run(exe, {.args = args, .env = env, .stdinData = std::move(input)});
  }
  static std::string installed(const char* name) { return *root + "/usr/bin/" + name; }

  static std::string* root;
};
std::string* Installed::root = nullptr;

TEST_F(Installed, RunsLocalAndNetworkCommands) {
  const std::string rizevev = installed("rizevev"), veskctl = installed("veskctl");
  ASSERT_TRUE(fs::is_regular_file(programOf(rizevev)));
  ASSERT_TRUE(fs::is_regular_file(programOf(rizevev, buildinfo::sessionProgramName)));
  ASSERT_TRUE(fs::is_regular_file(programOf(rizevev, buildinfo::httpModuleName)));
  EXPECT_TRUE(fs::is_symlink(veskctl));

  auto help = runAt(rizevev, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("rizevev allows you to interact")) << help.out;

  ASSERT_EQ(runAt(rizevev, {"config", "set", "project", "proj-1"}).status, 0);
  auto project = runAt(veskctl, {"config", "get", "project"});
  EXPECT_EQ(project.status, 0);
  EXPECT_EQ(project.out, "proj-1\n");

  // Signed in with a token that is expired from the start: get-token renews it
  // at the identity provider, through the session program.
  emulator->admin("access-token-ttl?seconds=-60");
  auto login = runAt(rizevev, {"auth", "login"});
  ASSERT_EQ(login.status, 0) << login.err;
  emulator->admin("access-token-ttl?seconds=3600");
  auto renewed = runAt(rizevev, {"kubernetes", "get-token"});
  ASSERT_EQ(renewed.status, 0) << renewed.err;
  EXPECT_TRUE(renewed.out.starts_with(R"({"apiVersion":"client.authentication.k8s.io/v1")"));

  // Now valid: the front prints the same credential itself, also through the link.
  auto again = runAt(veskctl, {"auth", "get-token"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, renewed.out);

  // An API call; with no default project the chooser takes the only one.
  ASSERT_EQ(runAt(veskctl, {"config", "unset", "project"}).status, 0);
  auto users = runAt(rizevev, {"storage", "users", "list"}, "1\n");
  EXPECT_EQ(users.status, 0) << users.err;
  EXPECT_NE(users.out.find("backup"), std::string::npos) << users.out;

  auto logout = runAt(veskctl, {"auth", "logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.err, "\n✓ Logout successful\n");
}

TEST_F(Installed, ManualPagesAndCompletionScripts) {
  for (const char* file :
       {"share/man/man1/rizevev.1.gz", "share/man/man1/rizevev-dns-zones-import.1.gz",
        "share/man/man1/veskctl.1.gz", "share/bash-completion/completions/rizevev",
        "share/zsh/vendor-completions/_rizevev", "share/fish/vendor_completions.d/rizevev.fish",
        "share/doc/rizevev/copyright", "share/doc/rizevev/changelog.gz"}) {
    EXPECT_TRUE(fs::exists(*root + "/usr/" + file)) << file;
  }
  // The scripts are the ones the front prints.
  auto bash = runAt(installed("rizevev"), {"completion", "bash"});
  EXPECT_EQ(bash.out, e2e::slurp(*root + "/usr/share/bash-completion/completions/rizevev"));
}

TEST_F(Installed, DebugRunIsLoggedOnceWhenTheTokenNeedsRenewal) {
  const std::string rizevev = installed("rizevev");
  emulator->admin("access-token-ttl?seconds=-60");
  ASSERT_EQ(runAt(rizevev, {"auth", "login"}).status, 0);
  auto r = runAt(rizevev, {"-v", "auth", "get-token"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  const std::regex enabled("Debug logging enabled");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), enabled),
                          std::sregex_iterator()),
            1)
      << r.out;
}

// A copy of the front whose full program, session program or HTTP module is
// missing, damaged or from another build.
TEST_F(Installed, BrokenProgramIsAClearErrorAndLocalCommandsStillWork) {
  // A valid token, so that kubectl's credential call has nothing to renew.
  ASSERT_EQ(runAt(installed("rizevev"), {"auth", "login"}).status, 0);
  const std::string credential = runAt(installed("rizevev"), {"auth", "get-token"}).out;
  ASSERT_FALSE(credential.empty());

  const std::string otherFront = fs::canonical(testsupport::binaryPath("rizevev-release"));
  // Each file, and a command that needs it.
  const struct Program {
    const char* name;
    std::vector<std::string> command;
  } programs[] = {{buildinfo::fullProgramName, {"projects", "list"}},
                  {buildinfo::sessionProgramName, {"auth", "logout"}},
                  {buildinfo::httpModuleName, {"auth", "login"}}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    const std::string real = programOf(installed("rizevev"), program.name);
    const std::string other = programOf(otherFront, program.name);
    struct Case {
      std::string name;
      std::function<void(const std::string& path)> make;
      std::string reason;  // a regular expression
    } cases[] = {
        {"missing", [](const std::string&) {}, "no such file or directory"},
        {"not a program", [](const std::string& p) { std::ofstream(p) << "#!/bin/sh\necho hi\n"; },
         "not a rizevev program"},
        {"truncated",
         [&](const std::string& p) {
           fs::copy_file(real, p);
           fs::resize_file(p, 65536);
         },
         "not a rizevev program"},
        {"another build", [&](const std::string& p) { fs::copy_file(other, p); },
         R"(it belongs to rizevev 2026\.01\.1.*, this is rizevev .*; reinstall rizevev)"},
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0700), 0); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string copy = home + "/copy/" + program.name + "/" + std::to_string(&c - cases);
      const std::string front = copy + "/bin/rizevev", broken = programOf(front, program.name);
      fs::create_directories(copy + "/bin");
      fs::create_directories(fs::path(broken).parent_path());
      fs::copy_file(installed("rizevev"), front);
      for (const auto& p : programs) {
        if (&p != &program)
          fs::copy_file(programOf(installed("rizevev"), p.name), programOf(front, p.name));
      }
      c.make(broken);

      auto network = runAt(front, program.command);
      EXPECT_EQ(network.status, 1);
      EXPECT_EQ(network.out, "");
      // "✗ Cannot run <path>: <reason>", or for the module the failed request's
      // line ending in "cannot load <path>: <reason>".
      EXPECT_TRUE(network.err.starts_with("\n✗ ")) << network.err;
      const auto at = network.err.find(broken + ": ");
      ASSERT_NE(at, std::string::npos) << network.err;
      EXPECT_TRUE(
          std::regex_match(network.err.substr(at + broken.size() + 2), std::regex(c.reason + "\n")))
          << network.err;
      // The module is loaded only for a request: an API call needs none.
      if (program.name == std::string(buildinfo::httpModuleName)) {
        EXPECT_EQ(runAt(front, {"projects", "list"}).status, 0);
      }

      EXPECT_EQ(runAt(front, {"auth", "get-token"}).out, credential);
      EXPECT_EQ(runAt(front, {"config", "get", "project"}).status, 0);
      auto status = runAt(front, {"auth", "status"});
      EXPECT_EQ(status.status, 0) << status.err;
      EXPECT_TRUE(status.out.starts_with("* demo@example.test (browser sign-in): valid until "))
          << status.out;
      auto complete = runAt(front, {"__complete", "con"});
      EXPECT_EQ(complete.status, 0);
      EXPECT_TRUE(complete.out.starts_with("config")) << complete.out;
      // Fixed choices need no names from the platform: the front answers them.
      EXPECT_EQ(runAt(front, {"__complete", "dns", "zones", "import", "x", "--mode", "p"}).out,
                "prune\n:4\n");
    }
  }
}

}  // namespace
