// The session program, installed under libexec/rizevev/ beside the full
// program: sign-in, sign-out and the renewal of the kubectl credential. They
// talk to the identity provider alone, so this program loads none of the
// platform API's libraries and renews a credential in about half the time the
// full program takes. The front program (front.cpp) runs it with the user's
// arguments.
#include "cmd/session.h"

#include <iostream>
#include <string>
#include <vector>

#include "cmd/execute.h"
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
  cmd::Handlers handlers;
  cmd::addAuthHandlers(handlers);
  const cmd::Program program{.handlers = handlers, .releaseStep = update::ReleaseStep};
  return cmd::Execute(settings, *preferences, program,
                      std::vector<std::string>(argv + 1, argv + argc));
}
