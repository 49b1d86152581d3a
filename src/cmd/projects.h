// Listing and choosing projects and organizations: shared by the project and
// organization commands, the project resolution of every project-scoped
// command, and init.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/organizations_service.pb.h"
#include "vesk/api/v1/projects_service.pb.h"

namespace cmd {

// Every project the account sees (in one organization when orgID is not empty).
std::expected<std::vector<vesk::api::v1::Project>, util::Error> listProjects(
    Context& ctx, const std::string& orgID);

// Every organization the account sees.
std::expected<std::vector<vesk::api::v1::Organization>, util::Error> listOrganizations(
    Context& ctx);

// A project's members (projects_api.cpp, like the two lists above).
util::Result<vesk::api::v1::ListProjectMembersResponse> apiCall(
    Context& ctx, const vesk::api::v1::ListProjectMembersRequest& request);

// The user's choice from `projects`, starting on the default project; none when
// aborted. Prints nothing itself and changes nothing.
std::optional<vesk::api::v1::Project> selectProject(
    Context& ctx, const std::vector<vesk::api::v1::Project>& projects);

// "Default project set to <name> (<id>)", after the choice has been stored.
void printDefaultProjectSet(Context& ctx, const vesk::api::v1::Project& project);

}  // namespace cmd
