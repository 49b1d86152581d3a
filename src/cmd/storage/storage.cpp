// Buckets and object-storage users of the project in effect.

#include "cmd/frame.h"
#include "cmd/names.h"
#include "cmd/output.h"
#include "cmd/storage/api.h"
#include "cmd/storage/tree.h"
#include "visual/table.h"

namespace cmd {

// The detail list of a new bucket or user: both records have the same four fields.
template <class Record>
Result renderCreated(Context& ctx, const Record& r) {
  if (jsonOutput(ctx.command)) return printJSON(ctx, r);
  visual::renderDetails(ctx.term, {{"ID", r.id()},
                                   {"Project ID", r.project_id()},
                                   {"Name", r.name()},
                                   {"Created By", r.created_by()}});
  return {};
}

// The table of buckets or users: the same three columns.
template <class Record>
Result renderList(Context& ctx, const std::vector<Record>& records) {
  if (jsonOutput(ctx.command)) return printJSONList(ctx, records);
  std::vector<visual::Row> rows;
  for (const auto& r : records) rows.push_back({r.id(), r.name(), r.project_id()});
  visual::renderTable(ctx.term, {"ID", "Name", "Project"}, rows);
  return {};
}

Result runBucketsList(Context& ctx, const std::vector<std::string>&) {
  auto buckets = listBuckets(ctx, ctx.projectID);
  if (!buckets) return fatal("Error fetching buckets", buckets.error());
  return renderList(ctx, *buckets);
}

Result runBucketsCreate(Context& ctx, const std::vector<std::string>& args) {
  v1::CreateObjectStorageBucketRequest request;
  request.set_project_id(ctx.projectID);
  request.set_name(args[0]);
  auto created = apiCall(ctx, request);
  if (!created) return fatal("Error creating bucket", created.error());
  if (!created->has_object_storage_bucket())
    return fatal("Error creating bucket: the answer holds no bucket");
  return renderCreated(ctx, created->object_storage_bucket());
}

Result runBucketsDelete(Context& ctx, const std::vector<std::string>& args) {
  v1::DeleteObjectStorageBucketRequest request;
  request.set_project_id(ctx.projectID);
  request.set_id(args[0]);
  auto deleted = apiCall(ctx, request);
  if (!deleted) return fatal("Error deleting bucket", deleted.error());
  ctx.term.out << "Bucket deleted successfully.\n";
  return {};
}

Result runUsersList(Context& ctx, const std::vector<std::string>&) {
  auto users = listStorageUsers(ctx, ctx.projectID);
  if (!users) return fatal("Error fetching object storage users", users.error());
  return renderList(ctx, *users);
}

Result runUsersCreate(Context& ctx, const std::vector<std::string>& args) {
  v1::CreateObjectStorageUserRequest request;
  request.set_project_id(ctx.projectID);
  request.set_name(args[0]);
  auto created = apiCall(ctx, request);
  if (!created) return fatal("Error creating object storage user", created.error());
  if (!created->has_object_storage_user())
    return fatal("Error creating object storage user: the answer holds no user");
  return renderCreated(ctx, created->object_storage_user());
}

Result runUsersDelete(Context& ctx, const std::vector<std::string>& args) {
  v1::DeleteObjectStorageUserRequest request;
  request.set_project_id(ctx.projectID);
  request.set_id(args[0]);
  auto deleted = apiCall(ctx, request);
  if (!deleted) return fatal("Error deleting object storage user", deleted.error());
  ctx.term.out << "Object storage user deleted successfully.\n";
  return {};
}

NameList bucketIDs(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto buckets = listBuckets(ctx, projectID);
  if (!buckets) return {};
  return collect(*buckets, &v1::ObjectStorageBucket::id);
}

NameList storageUserIDs(Context& ctx, const std::string&) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = listStorageUsers(ctx, projectID);
  if (!users) return {};
  return collect(*users, &v1::ObjectStorageUser::id);
}

}  // namespace cmd
