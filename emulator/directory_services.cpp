// Organizations, users and projects: what the signed-in user belongs to and who it works with.
#include "service_call.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"
#include "vesk/api/v1/users_service.grpc.pb.h"

namespace emulator {

// The request rules, one overload per request record.

void validate(const v1::ListOrganizationsRequest&, Violations&) {}
void validate(const v1::GetOrganizationRequest& r, Violations& v) {
  v.check("id", r.id(), Rule::OrgID);
}
void validate(const v1::ListUsersRequest&, Violations&) {}
void validate(const v1::GetUserRequest& r, Violations& v) { v.check("id", r.id(), Rule::UserID); }
void validate(const v1::ListUserProjectsRequest& r, Violations& v) {
  v.check("user_id", r.user_id(), Rule::UserID);
}
void validate(const v1::ListProjectsRequest& r, Violations& v) {
  // An empty org_id is allowed because ListProjects reads it as no organization filter.
  v.checkIfSet("org_id", r.org_id(), Rule::OrgID);
}
void validate(const v1::GetProjectRequest& r, Violations& v) {
  v.check("id", r.id(), Rule::ProjID);
}
void validate(const v1::ListProjectMembersRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}

namespace {

// Organizations come from the store that Core holds; each handler runs inside p_.serve, which
// hands it the Call of the signed-in user, and both handlers filter through visible, so neither
// returns an organization the caller neither belongs to nor reaches through a project it sees.
class OrganizationService final : public v1::OrganizationService::Service {
 public:
  explicit OrganizationService(Core& p) : p_(p) {}

  Status ListOrganizations(ServerContext* ctx, const v1::ListOrganizationsRequest* req,
                           v1::ListOrganizationsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      // The visible organizations are gathered first so that page splits the filtered list, not
      // the whole store.
      std::vector<v1::Organization> all;
      for (const auto& o : p_.store.organizations)
        if (visible(call, o.id())) all.push_back(o);
      return p_.page(all, req->page(), "organizations", *res->mutable_organizations(),
                     *res->mutable_page());
    });
  }
  Status GetOrganization(ServerContext* ctx, const v1::GetOrganizationRequest* req,
                         v1::GetOrganizationResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      auto* o = findIf(p_.store.organizations,
                       [&](const v1::Organization& org) { return org.id() == req->id(); });
      // An organization that exists but is not visible gets the same notFound as a missing one, so
      // the answer does not tell the two apart.
      if (o == nullptr || !visible(call, o->id())) return notFound("organization " + req->id());
      *res->mutable_organization() = *o;
      return Status::OK;
    });
  }

 private:
  // An organization is visible to its members and through any project of it the caller
  // belongs to.
  bool visible(const Call& call, const std::string& orgID) {
    const auto& members = p_.store.orgMembers[orgID];
    // Direct membership is checked first; the project scan below runs only for non-members, e.g. a
    // user in project p-1 of org o-1 who is absent from orgMembers["o-1"] still sees o-1.
    if (std::find(members.begin(), members.end(), call.user.id()) != members.end()) return true;
    return std::any_of(
        p_.store.projects.begin(), p_.store.projects.end(),
        [&](const v1::Project& p) { return p.org_id() == orgID && call.seesProject(p.id()); });
  }
  Core& p_;
};

// All three handlers filter users by the same rule: the caller itself and anyone sharing a project
// the caller sees.
class UserService final : public v1::UserService::Service {
 public:
  explicit UserService(Core& p) : p_(p) {}

  Status ListUsers(ServerContext* ctx, const v1::ListUsersRequest* req,
                   v1::ListUsersResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      std::vector<v1::User> all;
      for (const auto& u : p_.store.users)
        if (visible(call, u.id())) all.push_back(u);
      return p_.page(all, req->page(), "users", *res->mutable_users(), *res->mutable_page());
    });
  }
  Status GetUser(ServerContext* ctx, const v1::GetUserRequest* req,
                 v1::GetUserResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      auto* u =
          findIf(p_.store.users, [&](const v1::User& each) { return each.id() == req->id(); });
      if (u == nullptr || !visible(call, u->id())) return notFound("user " + req->id());
      *res->mutable_user() = *u;
      return Status::OK;
    });
  }
  Status ListUserProjects(ServerContext* ctx, const v1::ListUserProjectsRequest* req,
                          v1::ListUserProjectsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      // The named user must itself be visible before its projects are listed; the list then keeps
      // projects that the caller sees and that list the user as a member, and it is not paged.
      if (!visible(call, req->user_id())) return notFound("user " + req->user_id());
      for (const auto& p : p_.store.projects) {
        const auto& m = p_.store.members[p.id()];
        if (call.seesProject(p.id()) && std::find(m.begin(), m.end(), req->user_id()) != m.end())
          *res->add_projects() = p;
      }
      return Status::OK;
    });
  }

 private:
  // The caller sees itself and the members of its projects.
  bool visible(const Call& call, const std::string& userID) {
    if (userID == call.user.id()) return true;
    // Scans every project's member list, so the cost grows with projects and members; the first
    // project the caller sees that lists userID answers true.
    for (const auto& [project, ids] : p_.store.members)
      if (call.seesProject(project) && std::find(ids.begin(), ids.end(), userID) != ids.end())
        return true;
    return false;
  }
  Core& p_;
};

// Projects are filtered by call.seesProject; the two single-project handlers pass the request's
// project id to serveProject and copy the project, or its members, from the store.
class ProjectService final : public v1::ProjectService::Service {
 public:
  explicit ProjectService(Core& p) : p_(p) {}

  Status ListProjects(ServerContext* ctx, const v1::ListProjectsRequest* req,
                      v1::ListProjectsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      std::vector<v1::Project> all;
      // An empty org_id matches projects of every organization; otherwise the project's org_id
      // must equal it.
      for (const auto& p : p_.store.projects)
        if (call.seesProject(p.id()) && (req->org_id().empty() || p.org_id() == req->org_id()))
          all.push_back(p);
      // The name given to page carries the org filter, e.g. "projects/" without one and
      // "projects/org-1" with one.
      return p_.page(all, req->page(), "projects/" + req->org_id(), *res->mutable_projects(),
                     *res->mutable_page());
    });
  }
  Status GetProject(ServerContext* ctx, const v1::GetProjectRequest* req,
                    v1::GetProjectResponse* res) override {
    return p_.serveProject(ctx, *req, req->id(), [&](const Call&) {
      *res->mutable_project() =
          *findIf(p_.store.projects, [&](const v1::Project& p) { return p.id() == req->id(); });
      return Status::OK;
    });
  }
  Status ListProjectMembers(ServerContext* ctx, const v1::ListProjectMembersRequest* req,
                            v1::ListProjectMembersResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Members are answered in the order the store lists their ids, each copied from the user
      // record with that id.
      for (const auto& id : p_.store.members[req->project_id()])
        *res->add_members() =
            *findIf(p_.store.users, [&](const v1::User& u) { return u.id() == id; });
      return Status::OK;
    });
  }

 private:
  Core& p_;
};

}  // namespace

// The three services share the one Core, so they read and change the same store.
void addDirectoryServices(Core& core, Services& out) {
  out.push_back(std::make_unique<OrganizationService>(core));
  out.push_back(std::make_unique<UserService>(core));
  out.push_back(std::make_unique<ProjectService>(core));
}

}  // namespace emulator
