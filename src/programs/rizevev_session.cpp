// The session program, installed under libexec/rizevev/ beside the full
// program: sign-in, sign-out and the renewal of the kubectl credential. They
// talk to the identity provider alone, so this program loads none of the
// platform API's libraries and renews a credential in about half the time the
// full program takes. The front program (rizevev.cpp) runs it with the user's
// arguments.
#include "cmd/execute.h"
#include "start.h"
#include "update/manifest.h"

int main(int argc, char** argv) {
  auto started = programs::start(argc, argv);
  if (!started) return 1;
  const cmd::ProgramSide program{.self = cmd::Program::Session, .releaseStep = update::ReleaseStep};
  return cmd::Execute(started->settings, started->preferences, program, started->args,
                      started->term)
      .status;
}
