// Buckets and object-storage users of the project in effect.

#include "cmd/frame.h"
#include "cmd/names.h"
#include "cmd/output.h"
#include "cmd/storage/api.h"
#include "cmd/storage/tree.h"
#include "visual/table.h"

namespace cmd {

namespace {

// Buckets and object-storage users have the same commands and the same four
// fields; what sets them apart.
struct BucketKind {
  using Record = v1::ObjectStorageBucket;
  using CreateRequest = v1::CreateObjectStorageBucketRequest;
  using DeleteRequest = v1::DeleteObjectStorageBucketRequest;
  // The listing function from api.h; runList calls it with the project in effect.
  static constexpr auto list = &listBuckets;
  // noun goes into the create and delete errors, nouns into the listing error, shortNoun into the
  // missing-record error, and deleted is the success line.
  static constexpr std::string_view noun = "bucket", nouns = "buckets", shortNoun = "bucket",
                                    deleted = "Bucket deleted successfully.";
  // Returns null when the create answer carries no bucket, so runCreate reports that instead of
  // printing an empty one; the pointer points into the response.
  static const Record* created(const v1::CreateObjectStorageBucketResponse& response) {
    return response.has_object_storage_bucket() ? &response.object_storage_bucket() : nullptr;
  }
};

struct UserKind {
  using Record = v1::ObjectStorageUser;
  using CreateRequest = v1::CreateObjectStorageUserRequest;
  using DeleteRequest = v1::DeleteObjectStorageUserRequest;
  // Same members as BucketKind, so each template below serves both kinds.
  static constexpr auto list = &listStorageUsers;
  static constexpr std::string_view noun = "object storage user", nouns = "object storage users",
                                    shortNoun = "user",
                                    deleted = "Object storage user deleted successfully.";
  static const Record* created(const v1::CreateObjectStorageUserResponse& response) {
    return response.has_object_storage_user() ? &response.object_storage_user() : nullptr;
  }
};

// The table of buckets or users: three columns.
template <class Kind>
Result runList(Context& ctx) {
  // ctx.projectID is used as is; this template does not resolve it.
  auto records = Kind::list(ctx, ctx.projectID);
  if (!records) return fatal("Error fetching " + std::string(Kind::nouns), records.error());
  if (jsonOutput(ctx.command)) return printJSONList(ctx, *records);
  std::vector<visual::Row> rows;
  // Only three columns: created_by appears only in the create details.
  for (const auto& r : *records) rows.push_back({r.id(), r.name(), r.project_id()});
  visual::renderTable(ctx.term, {"ID", "Name", "Project"}, rows);
  return {};
}

// A new bucket or user as its detail list.
template <class Kind>
Result runCreate(Context& ctx, const Args& args) {
  // Prefix of both failure messages, e.g. "Error creating object storage user: the answer holds no
  // user".
  const std::string context = "Error creating " + std::string(Kind::noun);
  typename Kind::CreateRequest request;
  request.set_project_id(ctx.projectID);
  request.set_name(args[0]);
  auto answer = apiCall(ctx, request);
  if (!answer) return fatal(context, answer.error());
  // r points into answer, which lives until this function returns.
  const typename Kind::Record* r = Kind::created(*answer);
  if (r == nullptr) return fatal(context + ": the answer holds no " + std::string(Kind::shortNoun));
  if (jsonOutput(ctx.command)) return printJSON(ctx, *r);
  visual::renderDetails(ctx.term, {{"ID", r->id()},
                                   {"Project ID", r->project_id()},
                                   {"Name", r->name()},
                                   {"Created By", r->created_by()}});
  return {};
}

template <class Kind>
Result runDelete(Context& ctx, const Args& args) {
  typename Kind::DeleteRequest request;
  request.set_project_id(ctx.projectID);
  // args[0] is the record ID, which the delete leaves complete from bucketIDs or storageUserIDs.
  request.set_id(args[0]);
  auto deleted = apiCall(ctx, request);
  if (!deleted) return fatal("Error deleting " + std::string(Kind::noun), deleted.error());
  // Printed only after the call succeeded; the delete leaves have no --output flag.
  ctx.term.out << Kind::deleted << '\n';
  return {};
}

}  // namespace

// The exported run functions instantiate the templates for one kind each; tree.cpp binds them as
// full-program leaves that need a project.
Result runBucketsList(Context& ctx, const Args&) { return runList<BucketKind>(ctx); }
Result runBucketsCreate(Context& ctx, const Args& args) { return runCreate<BucketKind>(ctx, args); }
Result runBucketsDelete(Context& ctx, const Args& args) { return runDelete<BucketKind>(ctx, args); }
Result runUsersList(Context& ctx, const Args&) { return runList<UserKind>(ctx); }
Result runUsersCreate(Context& ctx, const Args& args) { return runCreate<UserKind>(ctx, args); }
Result runUsersDelete(Context& ctx, const Args& args) { return runDelete<UserKind>(ctx, args); }

// namesInProject pairs a listing function with the field to complete; buckets and users both
// complete by ID.
NameList bucketIDs(Context& ctx, const std::string&) {
  return namesInProject(ctx, listBuckets, &v1::ObjectStorageBucket::id);
}

NameList storageUserIDs(Context& ctx, const std::string&) {
  return namesInProject(ctx, listStorageUsers, &v1::ObjectStorageUser::id);
}

}  // namespace cmd
