// The full program, installed under libexec/rizevev/: every command, the ones
// that talk to the identity provider, the platform API and the release manifest
// included. The front program (rizevev.cpp) runs it with the user's arguments.
#include "cmd/execute.h"
#include "cmd/frame.h"
#include "grpcclient/grpcclient.h"
#include "start.h"
#include "update/manifest.h"

int main(int argc, char** argv) {
  auto started = programs::start(argc, argv);
  if (!started) return 1;
  cmd::Platform platform{
      .connect = [endpoint = grpcclient::FromSettings(started->settings)](
                     const std::string& token) { return endpoint.Connect(token); }};
  const cmd::ProgramSide program{
      .self = cmd::Program::Full, .releaseStep = update::ReleaseStep, .platform = &platform};
  return cmd::Execute(started->settings, started->preferences, program, started->args,
                      started->term)
      .status;
}
