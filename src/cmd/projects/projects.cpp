// Organizations, projects and their members; choosing the default project.

#include <ostream>

#include "cli/command.h"
#include "cmd/frame.h"
#include "cmd/names.h"
#include "cmd/output.h"
#include "cmd/projects/api.h"
#include "cmd/projects/choose.h"
#include "cmd/projects/tree.h"
#include "visual/table.h"
#include "visual/visual.h"

namespace cmd {

namespace v1 = vesk::api::v1;

// Lists every organization; JSON prints [] when there are none, while the table path prints "No
// organizations." instead.
Result runOrganizationsList(Context& ctx, const std::vector<std::string>&) {
  auto organizations = listOrganizations(ctx);
  if (!organizations) {
    return fatal("Error fetching organizations", organizations.error());
  }
  if (jsonOutput(ctx.command)) return printJSONList(ctx, *organizations);
  if (organizations->empty()) {
    visual::PrintInfo(ctx.term, "No organizations.");
    return {};
  }
  std::vector<visual::Row> rows;
  // Columns: ID, name and billing email, in API order.
  for (const auto& o : *organizations) rows.push_back({o.id(), o.name(), o.billing_email()});
  visual::renderTable(ctx.term, {"ID", "Name", "Billing Email"}, rows);
  return {};
}

namespace {

// How `projects list` and `projects select` begin: the projects of --org-id, and
// "No projects." when there are none (the result is then empty; JSON shows it as []).
std::expected<std::vector<v1::Project>, Failure> projectsOfFlag(Context& ctx) {
  // An unset --org-id gives an empty string, so listProjects lists across every organization.
  auto projects = listProjects(ctx, ctx.command.GetString("org-id"));
  if (!projects) return fatal("Error fetching projects", projects.error());
  // With JSON output the message is left out, keeping the data stream a single document.
  if (projects->empty() && !jsonOutput(ctx.command)) visual::PrintInfo(ctx.term, "No projects.");
  return std::move(*projects);
}

}  // namespace

Result runProjectsList(Context& ctx, const std::vector<std::string>&) {
  auto projects = projectsOfFlag(ctx);
  if (!projects) return std::unexpected(projects.error());
  if (jsonOutput(ctx.command)) return printJSONList(ctx, *projects);
  // Empty: "No projects." has already been printed by projectsOfFlag, so there is no table.
  if (projects->empty()) return {};
  // Only the configured default is marked, never a project given with --project-id.
  const std::string& defaultID = ctx.configuration.ProjectID;
  std::vector<visual::Row> rows;
  std::vector<bool> marked;
  for (const auto& p : *projects) {
    // `marked` runs parallel to `rows`; the style callback below reads it by row index.
    marked.push_back(!defaultID.empty() && p.id() == defaultID);
    rows.push_back(
        {std::string(marked.back() ? "●" : ""), p.id(), p.org_id(), p.name(), p.description()});
  }
  // Only column 0 of marked rows gets the active-marker style; every other cell gets none.
  visual::renderTable(ctx.term, {"", "ID", "Org ID", "Name", "Description"}, rows,
                      [&](size_t row, size_t column) -> const visual::Style* {
                        return column == 0 && marked[row] ? &visual::TableActiveMarkerStyle
                                                          : nullptr;
                      });
  return {};
}

Result runProjectsSelect(Context& ctx, const std::vector<std::string>&) {
  // Checked before fetching, so a run that cannot ask fails without any API call.
  if (auto may = askable(ctx, kNameTheProject); !may) return may;
  auto projects = projectsOfFlag(ctx);
  if (!projects) return std::unexpected(projects.error());
  // No projects: the message has already been printed, nothing is saved, and the run succeeds.
  if (projects->empty()) return {};
  auto chosen = selectProject(ctx, *projects);
  // Aborting here is not a failure, unlike in init.
  if (!chosen) {
    visual::PrintInfo(ctx.term, "Aborted.");
    return {};
  }
  // The default is saved before the confirmation is printed; a failed save prints no confirmation.
  if (auto saved = ctx.configuration.SetProjectID(chosen->id()); !saved) {
    return fatal("Failed to save project: " + saved.error().message);
  }
  printDefaultProjectSet(ctx, *chosen);
  return {};
}

Result runProjectMembersList(Context& ctx, const std::vector<std::string>&) {
  v1::ListProjectMembersRequest request;
  // ctx.projectID is the project in effect for this command.
  request.set_project_id(ctx.projectID);
  auto members = apiCall(ctx, request);
  if (!members) return fatal("Error fetching project members", members.error());
  // JSON prints the members repeated field as an array, [] when empty.
  if (jsonOutput(ctx.command)) return printJSONList(ctx, members->members());
  // An empty list is shown as the header row alone.
  std::vector<visual::Row> rows;
  for (const auto& u : members->members()) rows.push_back({u.id(), u.name(), u.email()});
  visual::renderTable(ctx.term, {"ID", "Name", "Email"}, rows);
  return {};
}

// Completion source of organization IDs; a failed listing gives none.
NameList organizationIDs(Context& ctx, const std::string&) {
  auto organizations = listOrganizations(ctx);
  if (!organizations) return {};
  return collect(*organizations, &v1::Organization::id);
}

}  // namespace cmd
