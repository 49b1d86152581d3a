// The front program, installed as `rizevev`: it runs the commands that need no
// network itself (kubectl's credential call, shell completion, help, the
// configuration commands), so they load none of the network libraries, and
// hands every other invocation to the session program (session.cpp: sign-in
// and renewal) or the full program (main.cpp).
#include <buildinfo.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/execute.h"
#include "cmd/handlers.h"
#include "cmd/handover.h"
#include "config/config.h"
#include "logger/logger.h"
#include "update/release.h"
#include "util/settings.h"
#include "visual/visual.h"

namespace {

void handOver(const std::vector<std::string>& args, const std::string& command) {
  const char* name =
      cmd::isSessionCommand(command) ? buildinfo::sessionProgramName : buildinfo::fullProgramName;
  auto path = cmd::programPath(buildinfo::fullProgramDir, name);
  if (!path) {
    visual::FatalError(std::cerr, std::string("Cannot find ") + name + ": " + path.error().message);
    std::exit(1);
  }
  cmd::RunProgram(*path, RIZEVEV_BUILD, args);
}

}  // namespace

int main(int argc, char** argv) {
  const util::Settings settings = util::processSettings(RIZEVEV_VERSION);
  const auto preferences = config::LoadPreferences(settings);
  if (!preferences) {
    logger::Fatal(std::cerr, preferences.error().message);
    return 1;
  }
  cmd::Handlers handlers;
  cmd::addFrontHandlers(handlers);
  const cmd::Program program{
      .handlers = handlers, .releaseStep = update::RecordedReleaseStep, .handOver = handOver};
  return cmd::Execute(settings, *preferences, program,
                      std::vector<std::string>(argv + 1, argv + argc));
}
