// The project in effect (resolveProjectID, declared with the tree) and the choice
// of one: the projects family's, since it lists them.
#include "cmd/projects/choose.h"

#include "cmd/frame.h"
#include "cmd/names.h"
#include "cmd/projects/api.h"
#include "cmd/tree.h"
#include "visual/visual.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// Completion source of project IDs across all organizations; a failed listing gives none.
NameList projectIDs(Context& ctx, const std::string&) {
  auto projects = listProjects(ctx, "");
  if (!projects) return {};
  return collect(*projects, &v1::Project::id);
}

void printDefaultProjectSet(Context& ctx, const v1::Project& project) {
  visual::PrintSuccess(ctx.term, "Default project set to " + util::safeText(project.name()) + " (" +
                                     util::safeText(project.id()) + ")");
}

// Builds one "name (id)" option per project, escaped through safeText, in list order.
std::optional<v1::Project> selectProject(Context& ctx, const std::vector<v1::Project>& projects) {
  std::vector<std::string> options;
  int initial = 0;
  for (size_t i = 0; i < projects.size(); ++i) {
    options.push_back(util::safeText(projects[i].name()) + " (" + util::safeText(projects[i].id()) +
                      ")");
    // The loop does not stop at a match, so the last project whose ID equals the default sets the
    // start. With [a, b, c] and default b, the list opens on index 1; without a match it opens on
    // index 0.
    if (projects[i].id() == ctx.configuration.ProjectID) initial = static_cast<int>(i);
  }
  int chosen = visual::Select(ctx.term, "Select a project:", options, initial);
  // A negative index from Select means the user aborted.
  if (chosen < 0) return std::nullopt;
  return projects[static_cast<size_t>(chosen)];
}

namespace {

std::expected<std::string, Failure> promptProjectID(Context& ctx) {
  // Checked first, so a run that cannot ask fails with the flag and variable hint before any API
  // call.
  if (auto may = askable(ctx, "no project is chosen; pass --project-id or set RIZEVEV_PROJECT_ID");
      !may)
    return std::unexpected(may.error());
  auto projects = listProjects(ctx, "");
  if (!projects) return fatal("Error fetching projects: " + projects.error().message);
  // An account with no projects is a failure, not an empty choice.
  if (projects->empty()) return fatal("No projects available for your account.");
  auto chosen = selectProject(ctx, *projects);
  if (!chosen) return fatal("No project selected.");
  // The choice is stored as the default before its ID is returned, so later runs reuse it without
  // asking.
  if (auto saved = ctx.configuration.SetProjectID(chosen->id()); !saved) {
    return fatal("Failed to save project: " + saved.error().message);
  }
  printDefaultProjectSet(ctx, *chosen);
  return chosen->id();
}

}  // namespace

// The project in effect: --project-id, else the default project, else an
// interactive choice that becomes the default.
std::expected<std::string, Failure> resolveProjectID(Context& ctx) {
  // Only an empty result from givenProjectID leads to the prompt.
  if (std::string given = givenProjectID(ctx); !given.empty()) return given;
  return promptProjectID(ctx);
}

}  // namespace cmd
