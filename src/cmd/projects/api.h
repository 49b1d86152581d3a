// The organization and project service methods the project, organization and
// init commands call, each through grpcCall (api.cpp); listing the projects is
// the frame's (frame.h).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/organizations_service.pb.h"
#include "vesk/api/v1/projects_service.pb.h"

namespace cmd {

// Every organization the account sees.
std::expected<std::vector<vesk::api::v1::Organization>, util::Error> listOrganizations(
    Context& ctx);

// A project's members.
util::Result<vesk::api::v1::ListProjectMembersResponse> apiCall(
    Context& ctx, const vesk::api::v1::ListProjectMembersRequest& request);

}  // namespace cmd
