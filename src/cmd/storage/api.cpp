// The object-storage service methods the storage commands and name completion call.
#include "cmd/storage/api.h"

#include "cmd/rpc.h"
#include "vesk/api/v1/object_storage_access_keys_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.grpc.pb.h"
#include "vesk/api/v1/object_storage_users_service.grpc.pb.h"

namespace cmd {

namespace {

// Each accessor picks one stub out of the client's storage members and dereferences it, so that
// stub must be set before any call through it; unaryCall, listAll and the generated apiCall
// overloads take these accessors rather than a stub.
v1::ObjectStorageBucketService::Stub& buckets(client::Client& api) { return *api.Storage.Buckets; }
v1::ObjectStorageUserService::Stub& users(client::Client& api) { return *api.Storage.Users; }
v1::ObjectStorageAccessKeyService::Stub& accessKeys(client::Client& api) {
  return *api.Storage.AccessKeys;
}

}  // namespace

std::expected<std::vector<v1::ObjectStorageBucket>, util::Error> listBuckets(
    Context& ctx, const std::string& projectID) {
  v1::ListObjectStorageBucketsRequest request;
  request.set_project_id(projectID);
  // A single read call; an error is passed on unchanged, otherwise the answer's repeated bucket
  // field is copied into the returned vector.
  auto listed =
      unaryCall(ctx, buckets, &v1::ObjectStorageBucketService::Stub::ListObjectStorageBuckets,
                request, methodKind::read);
  if (!listed) return std::unexpected(listed.error());
  return std::vector<v1::ObjectStorageBucket>(listed->object_storage_buckets().begin(),
                                              listed->object_storage_buckets().end());
}

std::expected<std::vector<v1::ObjectStorageUser>, util::Error> listStorageUsers(
    Context& ctx, const std::string& projectID) {
  v1::ListObjectStorageUsersRequest request;
  request.set_project_id(projectID);
  // Unlike buckets and keys, users go through listAll, which gets the request and a lambda that
  // hands back the response's repeated user field by reference.
  return listAll(
      ctx, users, &v1::ObjectStorageUserService::Stub::ListObjectStorageUsers, request,
      [](const v1::ListObjectStorageUsersResponse& res) -> const auto& {
        return res.object_storage_users();
      });
}

std::expected<std::vector<v1::ObjectStorageAccessKey>, util::Error> listAccessKeys(
    Context& ctx, const std::string& projectID, const std::string& userID) {
  v1::ListObjectStorageAccessKeysRequest request;
  request.set_project_id(projectID);
  // The user ID is sent as given, the empty string included.
  request.set_object_storage_user_id(userID);
  auto listed = unaryCall(ctx, accessKeys,
                          &v1::ObjectStorageAccessKeyService::Stub::ListObjectStorageAccessKeys,
                          request, methodKind::read);
  if (!listed) return std::unexpected(listed.error());
  return std::vector<v1::ObjectStorageAccessKey>(listed->object_storage_access_keys().begin(),
                                                 listed->object_storage_access_keys().end());
}

// Each entry of the method lists in api.h becomes, through RIZEVEV_DEFINE_API_CALL, the apiCall
// definition for that method's request, bound to the matching stub accessor and to its read or
// write kind; api.h declares from the same lists, so a method added to a list there is also
// defined here.
#define BUCKET_CALL(M, kind) \
  RIZEVEV_DEFINE_API_CALL(buckets, v1::ObjectStorageBucketService, M, kind)
#define USER_CALL(M, kind) RIZEVEV_DEFINE_API_CALL(users, v1::ObjectStorageUserService, M, kind)
#define ACCESS_KEY_CALL(M, kind) \
  RIZEVEV_DEFINE_API_CALL(accessKeys, v1::ObjectStorageAccessKeyService, M, kind)
RIZEVEV_BUCKET_METHODS(BUCKET_CALL)
RIZEVEV_USER_METHODS(USER_CALL)
RIZEVEV_ACCESS_KEY_METHODS(ACCESS_KEY_CALL)

}  // namespace cmd
