#include "support/bind.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace testsupport {
namespace {

// Debian puts the tools in /usr/bin; other systems in /usr/sbin, which is not always on PATH.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path != nullptr ? path : "/usr/bin") + ":/usr/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  }
  return program;
}

// Every run goes through here. Callers pass "-i local" in `args`: the default integrity checks
// look names up through the machine's resolver, which would send DNS queries off this machine.
RunResult bindTool(const std::string& program, const std::vector<std::string>& args) {
  RunOptions options;
  options.args = args;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  options.timeoutSeconds = 120;
  return run(onPath(program), options);
}

}  // namespace

// Only looks for the file: nothing runs, so no -i local is needed here.
bool bindInstalled() { return access(onPath("named-compilezone").c_str(), X_OK) == 0; }

RunResult checkZone(const std::string& zone, const std::string& path) {
  return bindTool("named-checkzone", {"-i", "local", zone, path});  // -i local: no look-ups
}

RunResult compileZone(const std::string& zone, const std::string& path) {
  return bindTool("named-compilezone", {"-i", "local", "-o", "-", zone, path});  // -i local
}

std::vector<std::string> compiledRecords(const std::string& out) {
  std::vector<std::string> records;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string owner, ttl, cls, type, rdata;
    if (!(fields >> owner >> ttl >> cls >> type)) continue;
    std::getline(fields >> std::ws, rdata);
    std::transform(owner.begin(), owner.end(), owner.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    records.push_back(owner + " " + ttl + " " + type + " " + rdata);
  }
  return records;
}

}  // namespace testsupport
