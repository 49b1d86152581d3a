// Object storage: buckets, the storage users that reach them, and the users' access keys.
#include "ids.h"
#include "jwt.h"
#include "service_call.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"

// display_name is deprecated in the schema but still part of the contract the service keeps.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace emulator {

// The request rules, one overload per request record.

void validate(const v1::ListObjectStorageBucketsRequest& r, Violations& v) {
  // Only the project id is checked here because listing buckets takes no other input.
  v.check("project_id", r.project_id(), Rule::ProjID);
}
// One template serves both Get and Delete, since the two requests carry the same project_id and id
// fields; the requires clause limits it to exactly those two types.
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
  // Create needs at least one of name and display_name. Each one present is then checked against
  // the DisplayName rule. An empty one is skipped by checkIfSet, so a request with only
  // display_name passes.
  v.message(!r.name().empty() || !r.display_name().empty(),
            "create_object_storage_user.name_required", "either name or display_name must be set");
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.checkIfSet("display_name", r.display_name(), Rule::DisplayName);
  v.checkIfSet("name", r.name(), Rule::DisplayName);
}
void validate(const v1::UpdateObjectStorageUserRequest& r, Violations& v) {
  // Update follows the same either-or rule as create. The id is required as well, because an
  // update changes an existing user in place.
  v.message(!r.name().empty() || !r.display_name().empty(),
            "update_object_storage_user.name_required", "either name or display_name must be set");
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3UserID);
  v.checkIfSet("display_name", r.display_name(), Rule::DisplayName);
  v.checkIfSet("name", r.name(), Rule::DisplayName);
}

// Get and Delete of an access key address it by its own id, which follows the S3KeyID rule, not by
// the public access key ID.
template <class R>
requires std::same_as<R, v1::GetObjectStorageAccessKeyRequest> ||
    std::same_as<R, v1::DeleteObjectStorageAccessKeyRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("id", r.id(), Rule::S3KeyID);
}
void validate(const v1::GetObjectStorageAccessKeyByKeyIdRequest& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  // The public access key ID is matched against a literal pattern of 20 upper-case letters or
  // digits. newAccessKeyID produces the same shape, and loadProject checks seeded keys for it.
  v.pattern("access_key_id", r.access_key_id(), "[A-Z0-9]{20}");
}
// List and Create both name a storage user and no key, so they share the project and user checks.
template <class R>
requires std::same_as<R, v1::ListObjectStorageAccessKeysRequest> ||
    std::same_as<R, v1::CreateObjectStorageAccessKeyRequest>
void validate(const R& r, Violations& v) {
  v.check("project_id", r.project_id(), Rule::ProjID);
  v.check("object_storage_user_id", r.object_storage_user_id(), Rule::S3UserID);
}

namespace {

// Returns the user only when both its id and its project match. An id that exists in another
// project counts as not found, which keeps each project's users apart.
v1::ObjectStorageUser* storageUser(Store& store, const std::string& projectID,
                                   const std::string& id) {
  return findIf(store.storageUsers, [&](const v1::ObjectStorageUser& u) {
    return u.id() == id && u.project_id() == projectID;
  });
}

// An access key belongs to the project of its user.
template <class Pred>
v1::ObjectStorageAccessKey* accessKey(Store& store, const std::string& projectID, Pred pred) {
  // Access keys store no project of their own. A key matches only if pred accepts it and its
  // owning user is in projectID. A key whose user sits in another project is therefore reported as
  // not found.
  return findIf(store.accessKeys, [&](const v1::ObjectStorageAccessKey& k) {
    return pred(k) && storageUser(store, projectID, k.object_storage_user_id()) != nullptr;
  });
}

// Buckets are kept in Core's store and returned as copies. Every handler checks that the bucket
// belongs to the request's project before it reads or removes it.
class ObjectStorageBucketService final : public v1::ObjectStorageBucketService::Service {
 public:
  explicit ObjectStorageBucketService(Core& p) : p_(p) {}

  Status ListObjectStorageBuckets(ServerContext* ctx,
                                  const v1::ListObjectStorageBucketsRequest* req,
                                  v1::ListObjectStorageBucketsResponse* res) override {
    // Returns every bucket of the project at once, in store order. There is no page token, unlike
    // the storage user list.
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      for (const auto& b : p_.store.buckets)
        if (b.project_id() == req->project_id()) *res->add_object_storage_buckets() = b;
      return Status::OK;
    });
  }
  Status GetObjectStorageBucket(ServerContext* ctx, const v1::GetObjectStorageBucketRequest* req,
                                v1::GetObjectStorageBucketResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      auto* b = find(req->project_id(), req->id());
      // A bucket that exists only under another project also gives not found here, because find
      // matches on both fields.
      if (b == nullptr) return notFound("bucket " + req->id());
      *res->mutable_object_storage_bucket() = *b;
      return Status::OK;
    });
  }
  Status CreateObjectStorageBucket(ServerContext* ctx,
                                   const v1::CreateObjectStorageBucketRequest* req,
                                   v1::CreateObjectStorageBucketResponse* res) override {
    // The uniqueness check below scans all buckets and ignores project_id. A name taken in any
    // project is refused with ALREADY_EXISTS.
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call& call) {
      // Bucket names are global, as in S3.
      if (findIf(p_.store.buckets,
                 [&](const v1::ObjectStorageBucket& b) { return b.name() == req->name(); }))
        return Status(StatusCode::ALREADY_EXISTS, "bucket " + req->name() + " already exists");
      v1::ObjectStorageBucket b;
      b.set_id(newID("s3bucket-"));
      b.set_project_id(req->project_id());
      b.set_name(req->name());
      // created_by records the label of the calling identity, as reported by the Call that
      // serveProject passes in.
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
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Existence is checked with the project-scoped find. The erase then matches on id alone,
      // which is enough once the bucket is known to belong to this project.
      if (find(req->project_id(), req->id()) == nullptr) return notFound("bucket " + req->id());
      std::erase_if(p_.store.buckets,
                    [&](const v1::ObjectStorageBucket& b) { return b.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  // Returns a pointer into store.buckets. It stays valid only until the vector next grows or
  // shrinks.
  v1::ObjectStorageBucket* find(const std::string& projectID, const std::string& id) {
    return findIf(p_.store.buckets, [&](const v1::ObjectStorageBucket& b) {
      return b.id() == id && b.project_id() == projectID;
    });
  }
  Core& p_;
};

// Builds a READY key for userID with a fresh public access key ID and creation time. It sets no
// secret and no updated_at. The caller appends it to the store.
v1::ObjectStorageAccessKey newAccessKey(const std::string& userID) {
  v1::ObjectStorageAccessKey k;
  k.set_id(newID("s3key-"));
  k.set_object_storage_user_id(userID);
  k.set_access_key_id(newAccessKeyID());
  k.set_status(v1::RESOURCE_STATUS_READY);
  stampNow(k.mutable_created_at());
  return k;
}

// Storage users live in the store together with their access keys. Deleting a user also removes
// its keys, and creating one adds a first key.
class ObjectStorageUserService final : public v1::ObjectStorageUserService::Service {
 public:
  explicit ObjectStorageUserService(Core& p) : p_(p) {}

  Status ListObjectStorageUsers(ServerContext* ctx, const v1::ListObjectStorageUsersRequest* req,
                                v1::ListObjectStorageUsersResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // The project's users are copied out first so that p_.page can slice them. The page-token
      // scope "storage-users/<project>" ties a token to this list.
      std::vector<v1::ObjectStorageUser> all;
      for (const auto& u : p_.store.storageUsers)
        if (u.project_id() == req->project_id()) all.push_back(u);
      return p_.page(all, req->page(), "storage-users/" + req->project_id(),
                     *res->mutable_object_storage_users(), *res->mutable_page());
    });
  }
  Status GetObjectStorageUser(ServerContext* ctx, const v1::GetObjectStorageUserRequest* req,
                              v1::GetObjectStorageUserResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      auto* u = storageUser(p_.store, req->project_id(), req->id());
      if (u == nullptr) return notFound("object storage user " + req->id());
      *res->mutable_object_storage_user() = *u;
      return Status::OK;
    });
  }
  Status CreateObjectStorageUser(ServerContext* ctx, const v1::CreateObjectStorageUserRequest* req,
                                 v1::CreateObjectStorageUserResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call& call) {
      // Name falls back to display_name. With name "" and display_name "backups", the user gets
      // name "backups". The line after next then sets display_name to "backups" too.
      std::string name = req->name().empty() ? req->display_name() : req->name();
      // An empty exceptID compares the name against every user of the project. Names must be
      // unique only within a project, unlike bucket names.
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
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      auto* u = storageUser(p_.store, req->project_id(), req->id());
      if (u == nullptr) return notFound("object storage user " + req->id());
      // A rename is checked against the project's other users only. Passing u->id() as exceptID
      // lets a user keep its own current name.
      if (!req->name().empty()) {
        if (nameTaken(req->project_id(), req->name(), u->id()))
          return Status(StatusCode::ALREADY_EXISTS,
                        "object storage user " + req->name() + " already exists");
        u->set_name(req->name());
      }
      // An empty display_name leaves the old one. The validator makes sure at least one of the two
      // fields is set.
      if (!req->display_name().empty()) u->set_display_name(req->display_name());
      // updated_at is stamped on every successful update, even when the new values equal the old
      // ones.
      stampNow(u->mutable_updated_at());
      *res->mutable_object_storage_user() = *u;
      return Status::OK;
    });
  }
  Status DeleteObjectStorageUser(ServerContext* ctx, const v1::DeleteObjectStorageUserRequest* req,
                                 v1::DeleteObjectStorageUserResponse*) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      if (storageUser(p_.store, req->project_id(), req->id()) == nullptr)
        return notFound("object storage user " + req->id());
      // The user's keys are removed before the user itself, so no key is left in the store naming
      // a user that no longer exists.
      std::erase_if(p_.store.accessKeys, [&](const v1::ObjectStorageAccessKey& k) {
        return k.object_storage_user_id() == req->id();
      });
      std::erase_if(p_.store.storageUsers,
                    [&](const v1::ObjectStorageUser& u) { return u.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  // True when another user in the project, one whose id differs from exceptID, already has this
  // exact name. The comparison is case-sensitive.
  bool nameTaken(const std::string& projectID, const std::string& name,
                 const std::string& exceptID) {
    return findIf(p_.store.storageUsers, [&](const v1::ObjectStorageUser& u) {
             return u.project_id() == projectID && u.name() == name && u.id() != exceptID;
           }) != nullptr;
  }
  Core& p_;
};

// Access keys are always reached through their user's project. Lookups go through accessKey or
// storageUser, so a key or user from another project is reported as not found.
class ObjectStorageAccessKeyService final : public v1::ObjectStorageAccessKeyService::Service {
 public:
  explicit ObjectStorageAccessKeyService(Core& p) : p_(p) {}

  Status GetObjectStorageAccessKey(ServerContext* ctx,
                                   const v1::GetObjectStorageAccessKeyRequest* req,
                                   v1::GetObjectStorageAccessKeyResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Looks up the key by its internal id, limited to keys whose user belongs to the request's
      // project.
      auto* k = accessKey(p_.store, req->project_id(),
                          [&](const auto& each) { return each.id() == req->id(); });
      if (k == nullptr) return notFound("access key " + req->id());
      *res->mutable_access_key() = *k;
      return Status::OK;
    });
  }
  Status GetObjectStorageAccessKeyByKeyId(
      ServerContext* ctx, const v1::GetObjectStorageAccessKeyByKeyIdRequest* req,
      v1::GetObjectStorageAccessKeyByKeyIdResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Looks up the key by its public access key ID. Seeded and generated IDs are not checked for
      // uniqueness, so the first match in store order wins.
      auto* k = accessKey(p_.store, req->project_id(), [&](const auto& each) {
        return each.access_key_id() == req->access_key_id();
      });
      if (k == nullptr) return notFound("access key " + req->access_key_id());
      *res->mutable_access_key() = *k;
      return Status::OK;
    });
  }
  Status ListObjectStorageAccessKeys(ServerContext* ctx,
                                     const v1::ListObjectStorageAccessKeysRequest* req,
                                     v1::ListObjectStorageAccessKeysResponse* res) override {
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Listing checks the user first, so an unknown user gives not found rather than an empty
      // list. The keys are returned all at once, without paging.
      if (storageUser(p_.store, req->project_id(), req->object_storage_user_id()) == nullptr)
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
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // The key is stored without any secret. Only the response below carries one, so a later Get
      // or List never returns it.
      if (storageUser(p_.store, req->project_id(), req->object_storage_user_id()) == nullptr)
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
    return p_.serveProject(ctx, *req, req->project_id(), [&](const Call&) {
      // Deletion goes through the project-scoped lookup before the erase by id, so a key cannot be
      // removed through another project's id.
      if (accessKey(p_.store, req->project_id(),
                    [&](const auto& each) { return each.id() == req->id(); }) == nullptr)
        return notFound("access key " + req->id());
      std::erase_if(p_.store.accessKeys,
                    [&](const v1::ObjectStorageAccessKey& k) { return k.id() == req->id(); });
      return Status::OK;
    });
  }

 private:
  Core& p_;
};

}  // namespace

// The three services share the one Core, and through it the same store. A user created through one
// service is visible to the key service.
void addObjectStorageServices(Core& core, Services& out) {
  out.push_back(std::make_unique<ObjectStorageBucketService>(core));
  out.push_back(std::make_unique<ObjectStorageUserService>(core));
  out.push_back(std::make_unique<ObjectStorageAccessKeyService>(core));
}

}  // namespace emulator
