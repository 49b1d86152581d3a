// The organization and project service methods the project, organization and
// init commands call.
#include "cmd/projects/api.h"

#include "cmd/rpc.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

namespace {

v1::OrganizationService::Stub& organizations(client::Client& api) { return *api.Organizations; }
v1::ProjectService::Stub& projects(client::Client& api) { return *api.Projects; }

}  // namespace

std::expected<std::vector<v1::Organization>, util::Error> listOrganizations(Context& ctx) {
  return listAll(
      ctx, organizations, &v1::OrganizationService::Stub::ListOrganizations,
      v1::ListOrganizationsRequest(),
      [](const v1::ListOrganizationsResponse& response) -> const auto& {
        return response.organizations();
      });
}

util::Result<v1::ListProjectMembersResponse> apiCall(Context& ctx,
                                                     const v1::ListProjectMembersRequest& request) {
  return unaryCall(ctx, projects, &v1::ProjectService::Stub::ListProjectMembers, request);
}

}  // namespace cmd
