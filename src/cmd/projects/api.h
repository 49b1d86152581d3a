// The organization and project service methods the project, organization and
// init commands and the frame's choice of a project call, each through grpcCall
// (api.cpp).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/api_call.h"
#include "vesk/api/v1/organizations_service.pb.h"
#include "vesk/api/v1/projects_service.pb.h"

namespace cmd {

// Every project the account sees (in one organization when orgID is not empty).
std::expected<std::vector<vesk::api::v1::Project>, util::Error> listProjects(
    Context& ctx, const std::string& orgID);

// Every organization the account sees.
std::expected<std::vector<vesk::api::v1::Organization>, util::Error> listOrganizations(
    Context& ctx);

#define RIZEVEV_PROJECT_METHODS(X) X(ListProjectMembers, read)
RIZEVEV_PROJECT_METHODS(RIZEVEV_DECLARE_API_CALL)

}  // namespace cmd
