// The full program, installed under libexec/rizevev/: every command, the ones
// that talk to the identity provider, the platform API and the release manifest
// included. The front program (front.cpp) runs it with the user's arguments.
#include <iostream>
#include <string>
#include <vector>

#include "api/grpcclient.h"
#include "cmd/execute.h"
#include "cmd/frame.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "logger/logger.h"
#include "update/update.h"
#include "util/settings.h"

int main(int argc, char** argv) {
  const util::Settings settings = util::processSettings(RIZEVEV_VERSION);
  const auto preferences = config::LoadPreferences(settings);
  if (!preferences) {
    logger::Fatal(std::cerr, preferences.error().message);
    return 1;
  }
  cmd::Platform platform{
      .connect = [endpoint = grpcclient::FromSettings(settings)](const std::string& token) {
        return endpoint.Connect(token);
      }};
  cmd::Handlers handlers;
  cmd::addLocalHandlers(handlers);
  cmd::addPlatformHandlers(handlers);
  cmd::NameSources names;
  cmd::addPlatformNames(names);
  const cmd::Program program{.handlers = handlers,
                             .releaseStep = update::ReleaseStep,
                             .platform = &platform,
                             .names = &names};
  return cmd::Execute(settings, *preferences, program,
                      std::vector<std::string>(argv + 1, argv + argc));
}
