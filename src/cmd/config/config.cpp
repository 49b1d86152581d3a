// Local settings: the default project, without contacting the platform.
#include "config/config.h"

#include <ostream>

#include "cmd/config/tree.h"
#include "util/text.h"
#include "visual/visual.h"

namespace cmd {

Result runConfigGetProject(Context& ctx, const std::vector<std::string>&) {
  const auto& projectID = ctx.configuration.ProjectID;
  // An unset project is not a failure: the hint goes out as an info message and the result is
  // success.
  if (projectID.empty()) {
    visual::PrintInfo(
        ctx.term,
        "No default project configured. Set one with 'veskctl config set project <project-id>'.");
    return {};
  }
  // Only the identifier goes to the terminal's data stream; messages take the error stream.
  ctx.term.out << util::safeText(projectID) << '\n';
  return {};
}

Result runConfigSetProject(Context& ctx, const std::vector<std::string>& args) {
  if (auto saved = ctx.configuration.SetProjectID(args[0]); !saved) {
    return fatal("Failed to set project: " + saved.error().message);
  }
  // The identifier is echoed through safeText, as it is also written to the data stream.
  visual::PrintSuccess(ctx.term, "Default project set to " + util::safeText(args[0]));
  return {};
}

Result runConfigUnsetProject(Context& ctx, const std::vector<std::string>&) {
  if (auto cleared = ctx.configuration.ClearProjectID(); !cleared) {
    return fatal("Failed to unset project: " + cleared.error().message);
  }
  visual::PrintSuccess(ctx.term, "Default project has been unset");
  return {};
}

}  // namespace cmd
