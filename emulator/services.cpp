#include "services.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "ids.h"
#include "jwt.h"
#include "rules.h"
#include "util/base64.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "vesk/api/v1/kubernetes_clusters_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"
#include "vesk/api/v1/organizations_service.grpc.pb.h"
#include "vesk/api/v1/projects_service.grpc.pb.h"
#include "vesk/api/v1/users_service.grpc.pb.h"
#include "zonefile.h"

// display_name is deprecated in the schema but still part of the contract the service keeps.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace emulator {
namespace {

using grpc::ServerContext;
using grpc::Status;
using grpc::StatusCode;

constexpr int32_t kDefaultTTL = 3600;
constexpr int32_t kMaxTTL = 604800;

Status notFound(const std::string& what) { return {StatusCode::NOT_FOUND, what + " not found"}; }

template <class T, class Pred>
T* findIf(std::vector<T>& items, Pred pred) {
  auto it = std::find_if(items.begin(), items.end(), pred);
  return it == items.end() ? nullptr : &*it;
}

// ---- Request rules, one overload per request record ------------------------------------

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
  v.checkIfSet("org_id", r.org_id(), Rule::OrgID);
}
void validate(const v1::GetProjectRequest& r, Violations& v) {
  v.check("id", r.id(), Rule::ProjID);
}
void validate(const v1::ListProjectMembersRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}

void validate(const v1::ListKubernetesClustersRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
void validate(const v1::GetKubernetesClusterRequest& r, Violations& v) {
  v.check("id", r.id(), Rule::VkeID);
}
template <class R>
requires std::same_as<R, v1::GetKubernetesClusterByNameRequest> ||
    std::same_as<R, v1::GetKubeconfigRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::ResourceName);
}

void validate(const v1::ListObjectStorageBucketsRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
template <class R>
requires std::same_as<R, v1::GetObjectStorageBucketRequest> ||
    std::same_as<R, v1::DeleteObjectStorageBucketRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3BucketID);
}
void validate(const v1::CreateObjectStorageBucketRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::S3BucketName);
}

void validate(const v1::ListObjectStorageUsersRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
template <class R>
requires std::same_as<R, v1::GetObjectStorageUserRequest> ||
    std::same_as<R, v1::DeleteObjectStorageUserRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3UserID);
}
void validate(const v1::CreateObjectStorageUserRequest& r, Violations& v) {
  v.message(!r.name().empty() || !r.display_name().empty(),
            "create_object_storage_user.name_required", "either name or display_name must be set");
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.checkIfSet("display_name", r.display_name(), Rule::DisplayName);
  v.checkIfSet("name", r.name(), Rule::DisplayName);
}
void validate(const v1::UpdateObjectStorageUserRequest& r, Violations& v) {
  v.message(!r.name().empty() || !r.display_name().empty(),
            "update_object_storage_user.name_required", "either name or display_name must be set");
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3UserID);
  v.checkIfSet("display_name", r.display_name(), Rule::DisplayName);
  v.checkIfSet("name", r.name(), Rule::DisplayName);
}

template <class R>
requires std::same_as<R, v1::GetObjectStorageAccessKeyRequest> ||
    std::same_as<R, v1::DeleteObjectStorageAccessKeyRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3KeyID);
}
void validate(const v1::GetObjectStorageAccessKeyByKeyIdRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.pattern("access_key_id", r.access_key_id(), "[A-Z0-9]{20}");
}
template <class R>
requires std::same_as<R, v1::ListObjectStorageAccessKeysRequest> ||
    std::same_as<R, v1::CreateObjectStorageAccessKeyRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("object_storage_user_id", r.object_storage_user_id(), Rule::S3UserID);
}

// DNS: most requests address a zone by project and id.
template <class R>
void validateZoneRef(const R& r, Violations& v, const char* idField, const std::string& id) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check(idField, id, Rule::DnsZoneID);
}
void validateType(const std::string& type, Violations& v) {
  v.oneOf("type", type, {"A", "AAAA", "CNAME", "MX", "TXT", "NS", "SRV", "CAA"});
}
void validateContent(const char* field, const std::string& content, Violations& v) {
  v.lenRange(field, content, 1, 65535);
}

void validate(const v1::CreateZoneRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::DnsZoneName);
}
void validate(const v1::GetZoneByNameRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("name", r.name(), Rule::DnsZoneName);
}
void validate(const v1::ListZonesRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
}
template <class R>
requires std::same_as<R, v1::UpdateZoneRequest> || std::same_as<R, v1::GetZoneRequest> ||
    std::same_as<R, v1::DeleteZoneRequest> || std::same_as<R, v1::VerifyZoneRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "id", r.id()); }
template <class R>
requires std::same_as<R, v1::ExportZoneRequest> || std::same_as<R, v1::ListRecordSetsRequest>
void validate(const R& r, Violations& v) { validateZoneRef(r, v, "zone_id", r.zone_id()); }
void validate(const v1::ImportZoneRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.minLen("zone_data", r.zone_data(), 1);
  v.definedEnum("mode", v1::ImportMode_IsValid(r.mode()));
}
template <class R>
requires std::same_as<R, v1::CreateRecordSetRequest> || std::same_as<R, v1::UpdateRecordSetRequest>
void validate(const R& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  v.range("ttl", r.ttl(), 0, kMaxTTL);
  v.minItems("records", static_cast<size_t>(r.records_size()), 1);
  for (int i = 0; i < r.records_size(); ++i)
    validateContent(("records[" + std::to_string(i) + "].content").c_str(), r.records(i).content(),
                    v);
}
template <class R>
requires std::same_as<R, v1::GetRecordSetRequest> || std::same_as<R, v1::DeleteRecordSetRequest>
void validate(const R& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
}
void validate(const v1::AddRecordSetValueRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  v.range("ttl", r.ttl(), 0, kMaxTTL);
  v.required("value", r.has_value());
  if (r.has_value()) validateContent("value.content", r.value().content(), v);
}
void validate(const v1::RemoveRecordSetValueRequest& r, Violations& v) {
  validateZoneRef(r, v, "zone_id", r.zone_id());
  v.check("name", r.name(), Rule::DnsRecordName);
  validateType(r.type(), v);
  validateContent("content", r.content(), v);
}

// ---- The caller and the projects it may reach ------------------------------------------

struct Call {
  Store& store;
  const v1::User& user;

  bool member(const std::string& projectID) const {
    auto it = store.members.find(projectID);
    return it != store.members.end() &&
           std::find(it->second.begin(), it->second.end(), user.id()) != it->second.end();
  }
  // Other people's projects are reported as missing, not as forbidden, so their existence
  // does not leak.
  Status project(const std::string& id) const {
    return member(id) ? Status::OK : notFound("project " + id);
  }
  std::string label() const { return user.email().empty() ? user.zitadel_id() : user.email(); }
};

struct Core {
  Store& store;
  const IdentityProvider& idp;
  int pageSize;                               // what a page_size of 0 asks for
  std::unique_ptr<std::ofstream> requestLog;  // null without --request-log
  std::set<std::string> failing;              // request types answered with Unavailable

  // Every method: the bearer token first, then the request rules, then the work under the lock.
  template <class Req, class Fn>
  Status serve(ServerContext* ctx, const Req& req, Fn work) {
    auto header = ctx->client_metadata().find("authorization");
    if (header == ctx->client_metadata().end())
      return {StatusCode::UNAUTHENTICATED, "missing bearer token"};
    std::string value(header->second.data(), header->second.size());
    if (value.size() < 7 || !std::equal(value.begin(), value.begin() + 7, "bearer ",
                                        [](char a, char b) { return std::tolower(a) == b; }))
      return {StatusCode::UNAUTHENTICATED, "missing bearer token"};
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto claims = checkAccessToken(idp.key(), value.substr(7), idp.issuer(), idp.clientID(), now);
    if (!claims) return {StatusCode::UNAUTHENTICATED, "invalid token: " + claims.error().message};
    if (idp.revoked(*claims)) return {StatusCode::UNAUTHENTICATED, "invalid token: grant revoked"};

    if (requestLog) {
      std::lock_guard lock(store.mutex);
      *requestLog << req.GetDescriptor()->full_name() << ' ' << req.ShortDebugString() << std::endl;
    }
    if (failing.contains(req.GetDescriptor()->full_name()))
      return {StatusCode::UNAVAILABLE, "injected failure"};
    Violations violations;
    validate(req, violations);
    if (!violations.empty()) return {StatusCode::INVALID_ARGUMENT, violations.text()};

    std::lock_guard lock(store.mutex);
    std::string sub = claims->value("sub", "");
    const v1::User* user =
        findIf(store.users, [&](const v1::User& u) { return u.zitadel_id() == sub; });
    if (user == nullptr) return {StatusCode::UNAUTHENTICATED, "unknown user"};
    return work(Call{store, *user});
  }

  // One page of a list that is already filtered for the caller. A token is opaque to
  // clients; it names the list it continues (`list`: the method and its filter), so a
  // token of another list is refused.
  template <class Item>
  Status page(const std::vector<Item>& all, const v1::PageRequest& request, const std::string& list,
              google::protobuf::RepeatedPtrField<Item>& out, v1::PageResponse& response) const {
    const std::string prefix = list + "\n";
    size_t offset = 0;
    if (!request.page_token().empty()) {
      auto decoded = util::base64URLDecode(request.page_token());
      std::string digits =
          decoded && decoded->starts_with(prefix) ? decoded->substr(prefix.size()) : std::string();
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        return {StatusCode::INVALID_ARGUMENT, "page.page_token: invalid page token"};
      offset = std::stoul(digits);
    }
    // The schema sets no rule on page_size: anything but a positive size means the default.
    const size_t size =
        static_cast<size_t>(request.page_size() > 0 ? request.page_size() : pageSize);
    for (size_t i = offset; i < all.size() && i - offset < size; ++i) *out.Add() = all[i];
    if (offset < all.size() && all.size() - offset > size)
      response.set_next_page_token(util::base64URLEncode(prefix + std::to_string(offset + size)));
    response.set_total_count(static_cast<int32_t>(all.size()));
    return Status::OK;
  }

  v1::DnsZone* zone(const std::string& projectID, const std::string& id) {
    return findIf(store.zones, [&](const v1::DnsZone& z) {
      return z.id() == id && z.project_id() == projectID;
    });
  }
  v1::DnsRecordSet* recordSet(const std::string& zoneID, const std::string& name,
                              const std::string& type) {
    return findIf(store.recordSets, [&](const v1::DnsRecordSet& s) {
      return s.zone_id() == zoneID && s.name() == name && s.type() == type;
    });
  }
  v1::ObjectStorageUser* storageUser(const std::string& projectID, const std::string& id) {
    return findIf(store.storageUsers, [&](const v1::ObjectStorageUser& u) {
      return u.id() == id && u.project_id() == projectID;
    });
  }
  // An access key belongs to the project of its user.
  template <class Pred>
  v1::ObjectStorageAccessKey* accessKey(const std::string& projectID, Pred pred) {
    return findIf(store.accessKeys, [&](const v1::ObjectStorageAccessKey& k) {
      return pred(k) && storageUser(projectID, k.object_storage_user_id()) != nullptr;
    });
  }

  // Looks up the zone and the record set a request names; the name may be relative.
  template <class R>
  Status locateSet(const Call& call, const R& req, v1::DnsZone** z, std::string* name) {
    if (auto s = call.project(req.project_id()); !s.ok()) return s;
    *z = zone(req.project_id(), req.zone_id());
    if (*z == nullptr) return notFound("zone " + req.zone_id());
    auto qualified = qualifyName(req.name(), (*z)->name());
    if (!qualified) return {StatusCode::INVALID_ARGUMENT, "name: " + qualified.error().message};
    *name = *qualified;
    return Status::OK;
  }

  std::vector<RecordSet> plainSets(const std::string& zoneID) {
    std::vector<RecordSet> out;
    for (const auto& s : store.recordSets) {
      if (s.zone_id() != zoneID) continue;
      RecordSet plain{s.name(), s.type(), s.ttl(), {}};
      for (const auto& v : s.records()) plain.records.push_back({v.content(), v.disabled()});
      out.push_back(std::move(plain));
    }
    return out;
  }

  static void setRecords(v1::DnsRecordSet& target, const RecordSet& source) {
    target.set_ttl(source.ttl);
    target.clear_records();
    for (const auto& v : source.records) {
      auto* value = target.add_records();
      value->set_content(v.content);
      value->set_disabled(v.disabled);
    }
  }

  void setDnssec(v1::DnsZone& z, bool enabled) {
    auto* d = z.mutable_dnssec();
    d->Clear();
    d->set_enabled(enabled);
    if (!enabled || store.zonesWithoutDS.contains(z.id())) return;
    d->set_algorithm("ECDSAP256SHA256");
    std::string digest = sha256(z.id() + "/" + z.name());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : digest) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    int keyTag =
        (static_cast<unsigned char>(digest[0]) << 8) | static_cast<unsigned char>(digest[1]);
    d->add_ds(z.name() + ". 3600 IN DS " + std::to_string(keyTag) + " 13 2 " + hex);
  }
};

class OrganizationService final : public v1::OrganizationService::Service {
 public:
  explicit OrganizationService(Core& p) : p_(p) {}

  Status ListOrganizations(ServerContext* ctx, const v1::ListOrganizationsRequest* req,
                           v1::ListOrganizationsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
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
                       [&](const v1::Organization& o) { return o.id() == req->id(); });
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
    if (std::find(members.begin(), members.end(), call.user.id()) != members.end()) return true;
    return std::any_of(
        p_.store.projects.begin(), p_.store.projects.end(),
        [&](const v1::Project& p) { return p.org_id() == orgID && call.member(p.id()); });
  }
  Core& p_;
};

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
      auto* u = findIf(p_.store.users, [&](const v1::User& u) { return u.id() == req->id(); });
      if (u == nullptr || !visible(call, u->id())) return notFound("user " + req->id());
      *res->mutable_user() = *u;
      return Status::OK;
    });
  }
  Status ListUserProjects(ServerContext* ctx, const v1::ListUserProjectsRequest* req,
                          v1::ListUserProjectsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (!visible(call, req->user_id())) return notFound("user " + req->user_id());
      for (const auto& p : p_.store.projects) {
        const auto& m = p_.store.members[p.id()];
        if (call.member(p.id()) && std::find(m.begin(), m.end(), req->user_id()) != m.end())
          *res->add_projects() = p;
      }
      return Status::OK;
    });
  }

 private:
  // The caller sees itself and the members of its projects.
  bool visible(const Call& call, const std::string& userID) {
    if (userID == call.user.id()) return true;
    for (const auto& [project, ids] : p_.store.members)
      if (call.member(project) && std::find(ids.begin(), ids.end(), userID) != ids.end())
        return true;
    return false;
  }
  Core& p_;
};

class ProjectService final : public v1::ProjectService::Service {
 public:
  explicit ProjectService(Core& p) : p_(p) {}

  Status ListProjects(ServerContext* ctx, const v1::ListProjectsRequest* req,
                      v1::ListProjectsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      std::vector<v1::Project> all;
      for (const auto& p : p_.store.projects)
        if (call.member(p.id()) && (req->org_id().empty() || p.org_id() == req->org_id()))
          all.push_back(p);
      return p_.page(all, req->page(), "projects/" + req->org_id(), *res->mutable_projects(),
                     *res->mutable_page());
    });
  }
  Status GetProject(ServerContext* ctx, const v1::GetProjectRequest* req,
                    v1::GetProjectResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->id()); !s.ok()) return s;
      *res->mutable_project() =
          *findIf(p_.store.projects, [&](const v1::Project& p) { return p.id() == req->id(); });
      return Status::OK;
    });
  }
  Status ListProjectMembers(ServerContext* ctx, const v1::ListProjectMembersRequest* req,
                            v1::ListProjectMembersResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      for (const auto& id : p_.store.members[req->project_id()])
        *res->add_members() =
            *findIf(p_.store.users, [&](const v1::User& u) { return u.id() == id; });
      return Status::OK;
    });
  }

 private:
  Core& p_;
};

class KubernetesClusterService final : public v1::KubernetesClusterService::Service {
 public:
  explicit KubernetesClusterService(Core& p) : p_(p) {}

  Status ListKubernetesClusters(ServerContext* ctx, const v1::ListKubernetesClustersRequest* req,
                                v1::ListKubernetesClustersResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      std::vector<v1::KubernetesCluster> all;
      for (const auto& c : p_.store.clusters)
        if (c.project_id() == req->project_id()) all.push_back(c);
      return p_.page(all, req->page(), "clusters/" + req->project_id(), *res->mutable_clusters(),
                     *res->mutable_page());
    });
  }
  Status GetKubernetesCluster(ServerContext* ctx, const v1::GetKubernetesClusterRequest* req,
                              v1::GetKubernetesClusterResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      auto* c = findIf(p_.store.clusters, [&](const v1::KubernetesCluster& c) {
        return c.id() == req->id() && call.member(c.project_id());
      });
      if (c == nullptr) return notFound("cluster " + req->id());
      *res->mutable_cluster() = *c;
      return Status::OK;
    });
  }
  Status GetKubernetesClusterByName(ServerContext* ctx,
                                    const v1::GetKubernetesClusterByNameRequest* req,
                                    v1::GetKubernetesClusterByNameResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      const v1::KubernetesCluster* c = nullptr;
      if (auto s = byName(call, *req, &c); !s.ok()) return s;
      *res->mutable_cluster() = *c;
      return Status::OK;
    });
  }
  Status GetKubeconfig(ServerContext* ctx, const v1::GetKubeconfigRequest* req,
                       v1::GetKubeconfigResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      const v1::KubernetesCluster* c = nullptr;
      if (auto s = byName(call, *req, &c); !s.ok()) return s;
      res->set_kubeconfig(p_.store.kubeconfigs[c->id()]);
      return Status::OK;
    });
  }

 private:
  template <class R>
  Status byName(const Call& call, const R& req, const v1::KubernetesCluster** out) {
    if (auto s = call.project(req.project_id()); !s.ok()) return s;
    *out = findIf(p_.store.clusters, [&](const v1::KubernetesCluster& c) {
      return c.project_id() == req.project_id() && c.name() == req.name();
    });
    return *out == nullptr ? notFound("cluster " + req.name()) : Status::OK;
  }
  Core& p_;
};

class ObjectStorageBucketService final : public v1::ObjectStorageBucketService::Service {
 public:
  explicit ObjectStorageBucketService(Core& p) : p_(p) {}

  Status ListObjectStorageBuckets(ServerContext* ctx,
                                  const v1::ListObjectStorageBucketsRequest* req,
                                  v1::ListObjectStorageBucketsResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      for (const auto& b : p_.store.buckets)
        if (b.project_id() == req->project_id()) *res->add_object_storage_buckets() = b;
      return Status::OK;
    });
  }
  Status GetObjectStorageBucket(ServerContext* ctx, const v1::GetObjectStorageBucketRequest* req,
                                v1::GetObjectStorageBucketResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* b = find(req->project_id(), req->id());
      if (b == nullptr) return notFound("bucket " + req->id());
      *res->mutable_object_storage_bucket() = *b;
      return Status::OK;
    });
  }
  Status CreateObjectStorageBucket(ServerContext* ctx,
                                   const v1::CreateObjectStorageBucketRequest* req,
                                   v1::CreateObjectStorageBucketResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      // Bucket names are global, as in S3.
      if (findIf(p_.store.buckets,
                 [&](const v1::ObjectStorageBucket& b) { return b.name() == req->name(); }))
        return Status(StatusCode::ALREADY_EXISTS, "bucket " + req->name() + " already exists");
      v1::ObjectStorageBucket b;
      b.set_id(newID("s3bucket-"));
      b.set_project_id(req->project_id());
      b.set_name(req->name());
      b.set_created_by(call.label());
      b.set_status(v1::RESOURCE_STATUS_READY);
      stampNow(b.mutable_created_at());
      *b.mutable_updated_at() = b.created_at();
      p_.store.buckets.push_back(b);
      *res->mutable_object_storage_bucket() = b;
      return Status::OK;
    });
  }
  Status DeleteObjectStorageBucket(ServerContext* ctx,
                                   const v1::DeleteObjectStorageBucketRequest* req,
                                   v1::DeleteObjectStorageBucketResponse*) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      if (find(req->project_id(), req->id()) == nullptr) return notFound("bucket " + req->id());
      std::erase_if(p_.store.buckets,
                    [&](const v1::ObjectStorageBucket& b) { return b.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  v1::ObjectStorageBucket* find(const std::string& projectID, const std::string& id) {
    return findIf(p_.store.buckets, [&](const v1::ObjectStorageBucket& b) {
      return b.id() == id && b.project_id() == projectID;
    });
  }
  Core& p_;
};

v1::ObjectStorageAccessKey newAccessKey(const std::string& userID) {
  v1::ObjectStorageAccessKey k;
  k.set_id(newID("s3key-"));
  k.set_object_storage_user_id(userID);
  k.set_access_key_id(newAccessKeyID());
  k.set_status(v1::RESOURCE_STATUS_READY);
  stampNow(k.mutable_created_at());
  return k;
}

class ObjectStorageUserService final : public v1::ObjectStorageUserService::Service {
 public:
  explicit ObjectStorageUserService(Core& p) : p_(p) {}

  Status ListObjectStorageUsers(ServerContext* ctx, const v1::ListObjectStorageUsersRequest* req,
                                v1::ListObjectStorageUsersResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      std::vector<v1::ObjectStorageUser> all;
      for (const auto& u : p_.store.storageUsers)
        if (u.project_id() == req->project_id()) all.push_back(u);
      return p_.page(all, req->page(), "storage-users/" + req->project_id(),
                     *res->mutable_object_storage_users(), *res->mutable_page());
    });
  }
  Status GetObjectStorageUser(ServerContext* ctx, const v1::GetObjectStorageUserRequest* req,
                              v1::GetObjectStorageUserResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* u = p_.storageUser(req->project_id(), req->id());
      if (u == nullptr) return notFound("object storage user " + req->id());
      *res->mutable_object_storage_user() = *u;
      return Status::OK;
    });
  }
  Status CreateObjectStorageUser(ServerContext* ctx, const v1::CreateObjectStorageUserRequest* req,
                                 v1::CreateObjectStorageUserResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      std::string name = req->name().empty() ? req->display_name() : req->name();
      if (nameTaken(req->project_id(), name, ""))
        return Status(StatusCode::ALREADY_EXISTS,
                      "object storage user " + name + " already exists");
      v1::ObjectStorageUser u;
      u.set_id(newID("s3user-"));
      u.set_project_id(req->project_id());
      u.set_name(name);
      u.set_display_name(req->display_name().empty() ? name : req->display_name());
      u.set_created_by(call.label());
      u.set_status(v1::RESOURCE_STATUS_READY);
      stampNow(u.mutable_created_at());
      *u.mutable_updated_at() = u.created_at();
      p_.store.storageUsers.push_back(u);
      // A new user comes with its first access key; its secret is not kept.
      p_.store.accessKeys.push_back(newAccessKey(u.id()));
      *res->mutable_object_storage_user() = u;
      return Status::OK;
    });
  }
  Status UpdateObjectStorageUser(ServerContext* ctx, const v1::UpdateObjectStorageUserRequest* req,
                                 v1::UpdateObjectStorageUserResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* u = p_.storageUser(req->project_id(), req->id());
      if (u == nullptr) return notFound("object storage user " + req->id());
      if (!req->name().empty()) {
        if (nameTaken(req->project_id(), req->name(), u->id()))
          return Status(StatusCode::ALREADY_EXISTS,
                        "object storage user " + req->name() + " already exists");
        u->set_name(req->name());
      }
      if (!req->display_name().empty()) u->set_display_name(req->display_name());
      stampNow(u->mutable_updated_at());
      *res->mutable_object_storage_user() = *u;
      return Status::OK;
    });
  }
  Status DeleteObjectStorageUser(ServerContext* ctx, const v1::DeleteObjectStorageUserRequest* req,
                                 v1::DeleteObjectStorageUserResponse*) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      if (p_.storageUser(req->project_id(), req->id()) == nullptr)
        return notFound("object storage user " + req->id());
      std::erase_if(p_.store.accessKeys, [&](const v1::ObjectStorageAccessKey& k) {
        return k.object_storage_user_id() == req->id();
      });
      std::erase_if(p_.store.storageUsers,
                    [&](const v1::ObjectStorageUser& u) { return u.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  bool nameTaken(const std::string& projectID, const std::string& name,
                 const std::string& exceptID) {
    return findIf(p_.store.storageUsers, [&](const v1::ObjectStorageUser& u) {
             return u.project_id() == projectID && u.name() == name && u.id() != exceptID;
           }) != nullptr;
  }
  Core& p_;
};

class ObjectStorageAccessKeyService final : public v1::ObjectStorageAccessKeyService::Service {
 public:
  explicit ObjectStorageAccessKeyService(Core& p) : p_(p) {}

  Status GetObjectStorageAccessKey(ServerContext* ctx,
                                   const v1::GetObjectStorageAccessKeyRequest* req,
                                   v1::GetObjectStorageAccessKeyResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* k = p_.accessKey(req->project_id(), [&](const auto& k) { return k.id() == req->id(); });
      if (k == nullptr) return notFound("access key " + req->id());
      *res->mutable_access_key() = *k;
      return Status::OK;
    });
  }
  Status GetObjectStorageAccessKeyByKeyId(
      ServerContext* ctx, const v1::GetObjectStorageAccessKeyByKeyIdRequest* req,
      v1::GetObjectStorageAccessKeyByKeyIdResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* k = p_.accessKey(req->project_id(), [&](const auto& k) {
        return k.access_key_id() == req->access_key_id();
      });
      if (k == nullptr) return notFound("access key " + req->access_key_id());
      *res->mutable_access_key() = *k;
      return Status::OK;
    });
  }
  Status ListObjectStorageAccessKeys(ServerContext* ctx,
                                     const v1::ListObjectStorageAccessKeysRequest* req,
                                     v1::ListObjectStorageAccessKeysResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      if (p_.storageUser(req->project_id(), req->object_storage_user_id()) == nullptr)
        return notFound("object storage user " + req->object_storage_user_id());
      for (const auto& k : p_.store.accessKeys)
        if (k.object_storage_user_id() == req->object_storage_user_id())
          *res->add_object_storage_access_keys() = k;
      return Status::OK;
    });
  }
  Status CreateObjectStorageAccessKey(ServerContext* ctx,
                                      const v1::CreateObjectStorageAccessKeyRequest* req,
                                      v1::CreateObjectStorageAccessKeyResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      if (p_.storageUser(req->project_id(), req->object_storage_user_id()) == nullptr)
        return notFound("object storage user " + req->object_storage_user_id());
      v1::ObjectStorageAccessKey k = newAccessKey(req->object_storage_user_id());
      p_.store.accessKeys.push_back(k);
      *res->mutable_object_storage_access_key() = k;
      // The secret exists only in this answer; the emulator keeps no copy.
      res->set_secret_access_key(randomToken().substr(0, 40));
      return Status::OK;
    });
  }
  Status DeleteObjectStorageAccessKey(ServerContext* ctx,
                                      const v1::DeleteObjectStorageAccessKeyRequest* req,
                                      v1::DeleteObjectStorageAccessKeyResponse*) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      if (p_.accessKey(req->project_id(), [&](const auto& k) { return k.id() == req->id(); }) ==
          nullptr)
        return notFound("access key " + req->id());
      std::erase_if(p_.store.accessKeys,
                    [&](const v1::ObjectStorageAccessKey& k) { return k.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  Core& p_;
};

class DnsService final : public v1::DnsService::Service {
 public:
  explicit DnsService(Core& p) : p_(p) {}

  Status CreateZone(ServerContext* ctx, const v1::CreateZoneRequest* req,
                    v1::CreateZoneResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      // A domain can be served by one zone on the platform only.
      if (findIf(p_.store.zones, [&](const v1::DnsZone& z) { return z.name() == req->name(); }))
        return Status(StatusCode::ALREADY_EXISTS, "zone " + req->name() + " already exists");
      v1::DnsZone z;
      z.set_id(newID("dnszone-"));
      z.set_project_id(req->project_id());
      z.set_name(req->name());
      for (const auto& ns : assignedNameservers()) z.add_nameservers(ns);
      z.set_status(v1::RESOURCE_STATUS_READY);
      z.set_deletion_protected(req->has_deletion_protected() && req->deletion_protected());
      stampNow(z.mutable_created_at());
      *z.mutable_updated_at() = z.created_at();
      p_.store.zones.push_back(z);
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status UpdateZone(ServerContext* ctx, const v1::UpdateZoneRequest* req,
                    v1::UpdateZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // Only the settings the request carries change.
      if (req->has_deletion_protected()) z.set_deletion_protected(req->deletion_protected());
      if (req->has_dnssec_enabled()) p_.setDnssec(z, req->dnssec_enabled());
      stampNow(z.mutable_updated_at());
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status GetZone(ServerContext* ctx, const v1::GetZoneRequest* req,
                 v1::GetZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }
  Status GetZoneByName(ServerContext* ctx, const v1::GetZoneByNameRequest* req,
                       v1::GetZoneByNameResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      auto* z = findIf(p_.store.zones, [&](const v1::DnsZone& z) {
        return z.project_id() == req->project_id() && z.name() == req->name();
      });
      if (z == nullptr) return notFound("zone " + req->name());
      *res->mutable_zone() = *z;
      return Status::OK;
    });
  }
  Status ListZones(ServerContext* ctx, const v1::ListZonesRequest* req,
                   v1::ListZonesResponse* res) override {
    return p_.serve(ctx, *req, [&](const Call& call) {
      if (auto s = call.project(req->project_id()); !s.ok()) return s;
      for (const auto& z : p_.store.zones)
        if (z.project_id() == req->project_id()) *res->add_zones() = z;
      return Status::OK;
    });
  }
  Status ImportZone(ServerContext* ctx, const v1::ImportZoneRequest* req,
                    v1::ImportZoneResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      std::vector<std::string> nameservers(z.nameservers().begin(), z.nameservers().end());
      auto parsed = parseZoneFile(req->zone_data(), z.name(), nameservers);
      if (!parsed)
        return Status(StatusCode::INVALID_ARGUMENT, "zone_data: " + parsed.error().message);
      for (const auto& set : parsed->recordSets)
        if (!satisfies(Rule::DnsRecordName, set.name))
          return Status(StatusCode::INVALID_ARGUMENT,
                        "zone_data: record name " + set.name + " is not a valid record name");
      auto plan = planImport(p_.plainSets(z.id()), parsed->recordSets,
                             static_cast<ImportMode>(req->mode()));
      for (const auto& change : plan) {
        auto* c = res->add_changes();
        c->set_action(static_cast<v1::RecordSetChangeAction>(change.action));
        c->set_name(change.recordSet.name);
        c->set_type(change.recordSet.type);
        c->set_ttl(change.recordSet.ttl);
        for (const auto& v : change.recordSet.records) {
          auto* value = c->add_records();
          value->set_content(v.content);
          value->set_disabled(v.disabled);
        }
        if (!req->dry_run()) apply(z, change);
      }
      for (const auto& w : parsed->warnings) res->add_warnings(w);
      res->set_applied(!req->dry_run());
      return Status::OK;
    });
  }
  Status ExportZone(ServerContext* ctx, const v1::ExportZoneRequest* req,
                    v1::ExportZoneResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      std::vector<std::string> nameservers(z.nameservers().begin(), z.nameservers().end());
      res->set_zone_data(writeZoneFile(z.name(), nameservers, p_.plainSets(z.id())));
      return Status::OK;
    });
  }
  Status DeleteZone(ServerContext* ctx, const v1::DeleteZoneRequest* req,
                    v1::DeleteZoneResponse*) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      if (z.deletion_protected())
        return Status(StatusCode::FAILED_PRECONDITION,
                      "zone " + z.name() + " is protected from deletion");
      std::string id = z.id();
      std::erase_if(p_.store.recordSets,
                    [&](const v1::DnsRecordSet& s) { return s.zone_id() == id; });
      p_.store.verifyCalls.erase(id);
      std::erase_if(p_.store.zones, [&](const v1::DnsZone& z) { return z.id() == id; });
      return Status::OK;
    });
  }
  Status VerifyZone(ServerContext* ctx, const v1::VerifyZoneRequest* req,
                    v1::VerifyZoneResponse* res) override {
    return withZone(ctx, *req, req->id(), [&](v1::DnsZone& z) {
      // The delegation is seen on the second check: the first one shows how a fresh domain
      // still points elsewhere.
      z.clear_observed_nameservers();
      if (z.has_verified_at() || ++p_.store.verifyCalls[z.id()] >= 2) {
        if (!z.has_verified_at()) stampNow(z.mutable_verified_at());
        for (const auto& ns : z.nameservers()) z.add_observed_nameservers(ns);
      } else {
        z.add_observed_nameservers("ns1.registrar-parking.test.");
        z.add_observed_nameservers("ns2.registrar-parking.test.");
      }
      stampNow(z.mutable_updated_at());
      *res->mutable_zone() = z;
      return Status::OK;
    });
  }

  Status CreateRecordSet(ServerContext* ctx, const v1::CreateRecordSetRequest* req,
                         v1::CreateRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      if (p_.recordSet(z.id(), name, req->type()) != nullptr)
        return Status(StatusCode::ALREADY_EXISTS,
                      "record set " + name + " " + req->type() + " already exists");
      v1::DnsRecordSet s;
      s.set_id(newID("dnsrecord-"));
      s.set_zone_id(z.id());
      s.set_name(name);
      s.set_type(req->type());
      s.set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      *s.mutable_records() = req->records();
      stampNow(s.mutable_created_at());
      *s.mutable_updated_at() = s.created_at();
      p_.store.recordSets.push_back(s);
      *res->mutable_record_set() = s;
      return Status::OK;
    });
  }
  Status UpdateRecordSet(ServerContext* ctx, const v1::UpdateRecordSetRequest* req,
                         v1::UpdateRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = p_.recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      s->set_ttl(req->ttl() == 0 ? kDefaultTTL : req->ttl());
      *s->mutable_records() = req->records();
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status DeleteRecordSet(ServerContext* ctx, const v1::DeleteRecordSetRequest* req,
                         v1::DeleteRecordSetResponse*) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = p_.recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      std::string id = s->id();
      std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
      return Status::OK;
    });
  }
  Status GetRecordSet(ServerContext* ctx, const v1::GetRecordSetRequest* req,
                      v1::GetRecordSetResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = p_.recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status ListRecordSets(ServerContext* ctx, const v1::ListRecordSetsRequest* req,
                        v1::ListRecordSetsResponse* res) override {
    return withZone(ctx, *req, req->zone_id(), [&](v1::DnsZone& z) {
      for (const auto& s : p_.store.recordSets)
        if (s.zone_id() == z.id()) *res->add_record_sets() = s;
      return Status::OK;
    });
  }
  Status AddRecordSetValue(ServerContext* ctx, const v1::AddRecordSetValueRequest* req,
                           v1::AddRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = p_.recordSet(z.id(), name, req->type());
      if (s == nullptr) {
        v1::DnsRecordSet fresh;
        fresh.set_id(newID("dnsrecord-"));
        fresh.set_zone_id(z.id());
        fresh.set_name(name);
        fresh.set_type(req->type());
        fresh.set_ttl(kDefaultTTL);
        stampNow(fresh.mutable_created_at());
        p_.store.recordSets.push_back(fresh);
        s = &p_.store.recordSets.back();
      }
      if (req->ttl() != 0) s->set_ttl(req->ttl());
      std::string want = canonicalContent(req->type(), req->value().content());
      if (std::none_of(s->records().begin(), s->records().end(), [&](const auto& v) {
            return canonicalContent(req->type(), v.content()) == want;
          }))
        *s->add_records() = req->value();
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      return Status::OK;
    });
  }
  Status RemoveRecordSetValue(ServerContext* ctx, const v1::RemoveRecordSetValueRequest* req,
                              v1::RemoveRecordSetValueResponse* res) override {
    return withSet(ctx, *req, [&](v1::DnsZone& z, const std::string& name) {
      auto* s = p_.recordSet(z.id(), name, req->type());
      if (s == nullptr) return notFound("record set " + name + " " + req->type());
      std::string want = canonicalContent(req->type(), req->content());
      auto* values = s->mutable_records();
      auto it = std::find_if(values->begin(), values->end(), [&](const auto& v) {
        return canonicalContent(req->type(), v.content()) == want;
      });
      if (it == values->end()) return notFound("value " + req->content());
      values->erase(it);
      stampNow(s->mutable_updated_at());
      *res->mutable_record_set() = *s;
      // A record set without values does not exist.
      if (s->records().empty()) {
        std::string id = s->id();
        std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
      }
      return Status::OK;
    });
  }

 private:
  template <class R, class Fn>
  Status withZone(ServerContext* ctx, const R& req, const std::string& zoneID, Fn fn) {
    return p_.serve(ctx, req, [&](const Call& call) {
      if (auto s = call.project(req.project_id()); !s.ok()) return s;
      auto* z = p_.zone(req.project_id(), zoneID);
      if (z == nullptr) return notFound("zone " + zoneID);
      return fn(*z);
    });
  }
  template <class R, class Fn>
  Status withSet(ServerContext* ctx, const R& req, Fn fn) {
    return p_.serve(ctx, req, [&](const Call& call) {
      v1::DnsZone* z = nullptr;
      std::string name;
      if (auto s = p_.locateSet(call, req, &z, &name); !s.ok()) return s;
      return fn(*z, name);
    });
  }
  void apply(const v1::DnsZone& z, const Change& change) {
    const RecordSet& set = change.recordSet;
    auto* existing = p_.recordSet(z.id(), set.name, set.type);
    switch (change.action) {
      case ChangeAction::Create: {
        v1::DnsRecordSet s;
        s.set_id(newID("dnsrecord-"));
        s.set_zone_id(z.id());
        s.set_name(set.name);
        s.set_type(set.type);
        Core::setRecords(s, set);
        stampNow(s.mutable_created_at());
        *s.mutable_updated_at() = s.created_at();
        p_.store.recordSets.push_back(s);
        break;
      }
      case ChangeAction::Update:
        Core::setRecords(*existing, set);
        stampNow(existing->mutable_updated_at());
        break;
      case ChangeAction::Delete: {
        std::string id = existing->id();
        std::erase_if(p_.store.recordSets, [&](const v1::DnsRecordSet& r) { return r.id() == id; });
        break;
      }
      default:
        break;
    }
  }
  Core& p_;
};

}  // namespace

struct ApiServices::Impl {
  Core core;
  OrganizationService organizations{core};
  UserService users{core};
  ProjectService projects{core};
  KubernetesClusterService clusters{core};
  ObjectStorageBucketService buckets{core};
  ObjectStorageUserService storageUsers{core};
  ObjectStorageAccessKeyService accessKeys{core};
  DnsService dns{core};
};

ApiServices::ApiServices(Store& store, const IdentityProvider& idp, int pageSize,
                         const TestAids& aids)
    : impl_(new Impl{Core{store, idp, pageSize, nullptr, {}}}) {
  Core& core = impl_->core;
  if (!aids.requestLog.empty())
    core.requestLog =
        std::make_unique<std::ofstream>(aids.requestLog, std::ios::app | std::ios::binary);
  std::stringstream types(aids.failRequests);
  for (std::string type; std::getline(types, type, ',');)
    if (!type.empty()) core.failing.insert(type);
}

ApiServices::~ApiServices() = default;

void ApiServices::registerWith(grpc::ServerBuilder& builder) {
  Impl& i = *impl_;
  for (grpc::Service* s :
       std::initializer_list<grpc::Service*>{&i.organizations, &i.users, &i.projects, &i.clusters,
                                             &i.buckets, &i.storageUsers, &i.accessKeys, &i.dns})
    builder.RegisterService(s);
}

}  // namespace emulator
