// Local settings: the default project, without contacting the platform.
#include "config/config.h"

#include <ostream>

#include "cmd/handlers.h"
#include "util/text.h"
#include "visual/visual.h"

namespace cmd {

namespace {

Result runConfigGetProject(Context& ctx, const std::vector<std::string>&) {
  const auto& projectID = ctx.configuration.ProjectID;
  // With no project set, the hint goes to the error stream and the command still succeeds, so
  // standard output stays empty and the exit status is 0.
  if (projectID.empty()) {
    visual::PrintInfo(
        ctx.err,
        "No default project configured. Set one with 'veskctl config set project <project-id>'.");
    return {};
  }
  // Only the identifier and a newline are written to the data stream, so a script can capture it
  // as is.
  ctx.out << util::safeText(projectID) << '\n';
  return {};
}

Result runConfigSetProject(Context& ctx, const std::vector<std::string>& args) {
  // The setter's error message becomes the text of the ✗ line.
  if (auto saved = ctx.configuration.SetProjectID(args[0]); !saved) {
    return fatal("Failed to set project: " + saved.error().message);
  }
  visual::PrintSuccess(ctx.err, "Default project set to " + args[0]);
  return {};
}

Result runConfigUnsetProject(Context& ctx, const std::vector<std::string>&) {
  if (auto cleared = ctx.configuration.ClearProjectID(); !cleared) {
    return fatal("Failed to unset project: " + cleared.error().message);
  }
  visual::PrintSuccess(ctx.err, "Default project has been unset");
  return {};
}

}  // namespace

// The keys are full command paths with spaces between words; credential.cpp adds these handlers to
// the front's.
void addLocalHandlers(Handlers& handlers) {
  handlers["config get project"] = runConfigGetProject;
  handlers["config set project"] = runConfigSetProject;
  handlers["config unset project"] = runConfigUnsetProject;
}

}  // namespace cmd
