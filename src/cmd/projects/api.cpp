// The organization and project service methods the project, organization and
// init commands call.
#include "cmd/projects/api.h"

#include "cmd/rpc.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

namespace {

// Stub selectors handed to listAll and to the generated calls, which use them to reach each
// service on the shared client.
v1::OrganizationService::Stub& organizations(client::Client& api) { return *api.Organizations; }
v1::ProjectService::Stub& projects(client::Client& api) { return *api.Projects; }

}  // namespace

std::expected<std::vector<v1::Project>, util::Error> listProjects(Context& ctx,
                                                                  const std::string& orgID) {
  v1::ListProjectsRequest request;
  // An empty orgID leaves org_id unset, so the request is not narrowed to one organization.
  if (!orgID.empty()) request.set_org_id(orgID);
  // listAll follows every page; the lambda picks each response's projects.
  return listAll(
      ctx, projects, &v1::ProjectService::Stub::ListProjects, request,
      [](const v1::ListProjectsResponse& response) -> const auto& { return response.projects(); });
}

std::expected<std::vector<v1::Organization>, util::Error> listOrganizations(Context& ctx) {
  // A default request carries no filter, so every organization the account sees is listed.
  return listAll(
      ctx, organizations, &v1::OrganizationService::Stub::ListOrganizations,
      v1::ListOrganizationsRequest(),
      [](const v1::ListOrganizationsResponse& response) -> const auto& {
        return response.organizations();
      });
}

// One apiCall definition per method in RIZEVEV_PROJECT_METHODS (here ListProjectMembers), each
// bound to the project stub.
#define PROJECT_CALL(M, kind) RIZEVEV_DEFINE_API_CALL(projects, v1::ProjectService, M, kind)
RIZEVEV_PROJECT_METHODS(PROJECT_CALL)

}  // namespace cmd
