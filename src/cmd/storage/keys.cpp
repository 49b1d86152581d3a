// S3 access keys of object-storage users. The secret access key exists only in
// the create answer; it is shown there once and kept nowhere, logs included.
#include "cli/command.h"
#include "cmd/frame.h"
#include "cmd/names.h"
#include "cmd/output.h"
#include "cmd/storage/api.h"
#include "cmd/storage/tree.h"
#include "visual/table.h"

namespace cmd {

namespace {

// The three detail rows shared by describe and create; create appends the secret after them.
std::vector<visual::Field> keyFields(const v1::ObjectStorageAccessKey& key) {
  return {{"ID", key.id()},
          {"User ID", key.object_storage_user_id()},
          {"Access Key ID", key.access_key_id()}};
}

}  // namespace

Result runKeysList(Context& ctx, const std::vector<std::string>&) {
  // --user-id is marked required on this command in tree.cpp, so the listing is of one user's
  // keys.
  auto keys = listAccessKeys(ctx, ctx.projectID, ctx.command.GetString("user-id"));
  if (!keys) return fatal("Error fetching access keys", keys.error());
  // JSON prints the full records; the table shows the same three fields as keyFields.
  if (jsonOutput(ctx.command)) return printJSONList(ctx, *keys);
  std::vector<visual::Row> rows;
  for (const auto& key : *keys)
    rows.push_back({key.id(), key.object_storage_user_id(), key.access_key_id()});
  visual::renderTable(ctx.term, {"ID", "User ID", "Access Key ID"}, rows);
  return {};
}

Result runKeysDescribe(Context& ctx, const std::vector<std::string>& args) {
  v1::GetObjectStorageAccessKeyByKeyIdRequest request;
  request.set_project_id(ctx.projectID);
  // args[0] is the S3 access key ID, not the record ID; ExactArgs(1) on the leaf ensures it
  // exists.
  request.set_access_key_id(args[0]);
  auto found = apiCall(ctx, request);
  if (!found) return fatal("Error fetching access key", found.error());
  // A successful call whose answer lacks the key is turned into a failure rather than printing an
  // empty record.
  if (!found->has_access_key()) return fatal("Error fetching access key: the answer holds no key");
  if (jsonOutput(ctx.command)) return printJSON(ctx, found->access_key());
  visual::renderDetails(ctx.term, keyFields(found->access_key()));
  return {};
}

Result runKeysCreate(Context& ctx, const std::vector<std::string>&) {
  v1::CreateObjectStorageAccessKeyRequest request;
  request.set_project_id(ctx.projectID);
  request.set_object_storage_user_id(ctx.command.GetString("user-id"));
  auto created = apiCall(ctx, request);
  if (!created) return fatal("Error creating access key", created.error());
  if (!created->has_object_storage_access_key())
    return fatal("Error creating access key: the answer holds no key");
  if (jsonOutput(ctx.command)) {
    // The key as `describe` shows it, with the secret as its last member.
    return printJSON(ctx, created->object_storage_access_key(),
                     {{"secretAccessKey", created->secret_access_key()}});
  }
  auto fields = keyFields(created->object_storage_access_key());
  // The secret becomes the last detail row, after the three shared fields.
  fields.push_back({"Secret Access Key", created->secret_access_key()});
  visual::renderDetails(ctx.term, fields);
  return {};
}

Result runKeysDelete(Context& ctx, const std::vector<std::string>& args) {
  v1::DeleteObjectStorageAccessKeyRequest request;
  request.set_project_id(ctx.projectID);
  // Deletion takes the record ID shown under ID, not the S3 access key ID that describe takes.
  request.set_id(args[0]);
  auto deleted = apiCall(ctx, request);
  if (!deleted) return fatal("Error deleting access key", deleted.error());
  ctx.term.out << "Access key deleted successfully.\n";
  return {};
}

namespace {

// Keys are listed per user: the keys of every user of the project.
template <const std::string& (v1::ObjectStorageAccessKey::*field)() const>
NameList accessKeys(Context& ctx) {
  // Completion uses only the project given by flag, environment or default, and completes nothing
  // when none is set instead of resolving one.
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto users = listStorageUsers(ctx, projectID);
  // Any failed listing, of the users or of one user's keys, drops the names gathered so far and
  // completes nothing.
  if (!users) return {};
  NameList names;
  for (const auto& user : *users) {
    auto keys = listAccessKeys(ctx, projectID, user.id());
    if (!keys) return {};
    // names is moved into collect and taken back on each round, so each user's keys add to what
    // the earlier users gave.
    names = collect(*keys, field, std::move(names));
  }
  return names;
}

}  // namespace

// Record IDs, which keys delete completes.
NameList accessKeyIDs(Context& ctx, const std::string&) {
  return accessKeys<&v1::ObjectStorageAccessKey::id>(ctx);
}

// S3 access key IDs, which keys describe completes.
NameList accessKeyS3IDs(Context& ctx, const std::string&) {
  return accessKeys<&v1::ObjectStorageAccessKey::access_key_id>(ctx);
}

}  // namespace cmd
