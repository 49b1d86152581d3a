// The front program, installed as `rizevev`: it runs the commands that need no
// network itself (kubectl's credential call while the token is valid, shell
// completion, help, the configuration commands), so they load none of the
// network libraries, and hands every other invocation to the session program
// (sign-in and renewal) or the full program, the way git runs its helpers:
// they live at a fixed place relative to the front's own file (never looked up
// through PATH, the environment or the current directory), must come from the
// same build, and replace the front's process.
#include <buildinfo.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include "cmd/execute.h"
#include "start.h"
#include "update/throttle.h"
#include "util/exe.h"
#include "util/fs.h"
#include "visual/visual.h"

namespace {

int refuse(const visual::Terminal& term, const std::string& message) {
  visual::FatalError(term, message);
  return 1;
}

// Runs `program` with `args` in place of this process; returns only on failure.
int handOver(const visual::Terminal& term, cmd::Program program,
             const std::vector<std::string>& args) {
  const char* name =
      program == cmd::Program::Session ? buildinfo::sessionProgramName : buildinfo::fullProgramName;
  auto dir = util::ownDirectory();
  if (!dir) return refuse(term, std::string("Cannot find ") + name + ": " + dir.error().message);
  // That path has no links left in it, so ".." can be taken away as written.
  const std::string path =
      (std::filesystem::path(*dir) / buildinfo::fullProgramDir / name).lexically_normal().string();
  auto fd = util::openSameBuild(path);
  if (!fd) return refuse(term, "Cannot run " + path + ": " + fd.error().message);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  fexecve(*fd, argv.data(), environ);
  return refuse(term, "Cannot run " + path + ": " + util::errnoText(errno));
}

}  // namespace

int main(int argc, char** argv) {
  auto started = programs::start(argc, argv);
  if (!started) return 1;
  const cmd::ProgramSide program{.self = cmd::Program::Front,
                                 .releaseStep = update::RecordedReleaseStep};
  auto outcome =
      cmd::Execute(started->settings, started->preferences, program, started->args, started->term);
  if (outcome.handOver) return handOver(started->term, *outcome.handOver, started->args);
  return outcome.status;
}
