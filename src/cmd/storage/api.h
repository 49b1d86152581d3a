// The object-storage service methods the storage commands and name completion
// call, each through grpcCall (api.cpp): apiCall(ctx, request) for every method listed.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/api_call.h"
#include "vesk/api/v1/object_storage_access_keys_service.pb.h"
#include "vesk/api/v1/object_storage_buckets_service.pb.h"
#include "vesk/api/v1/object_storage_users_service.pb.h"

namespace cmd {

namespace v1 = vesk::api::v1;

std::expected<std::vector<v1::ObjectStorageBucket>, util::Error> listBuckets(
    Context& ctx, const std::string& projectID);

std::expected<std::vector<v1::ObjectStorageUser>, util::Error> listStorageUsers(
    Context& ctx, const std::string& projectID);

// The keys of one user, or of every user when `userID` is empty.
std::expected<std::vector<v1::ObjectStorageAccessKey>, util::Error> listAccessKeys(
    Context& ctx, const std::string& projectID, const std::string& userID);

#define RIZEVEV_BUCKET_METHODS(X) \
  X(CreateObjectStorageBucket, write) X(DeleteObjectStorageBucket, write)
#define RIZEVEV_USER_METHODS(X) X(CreateObjectStorageUser, write) X(DeleteObjectStorageUser, write)
// clang-format off
#define RIZEVEV_ACCESS_KEY_METHODS(X) \
  X(GetObjectStorageAccessKeyByKeyId, read) \
  X(CreateObjectStorageAccessKey, write) \
  X(DeleteObjectStorageAccessKey, write)
// clang-format on
RIZEVEV_BUCKET_METHODS(RIZEVEV_DECLARE_API_CALL)
RIZEVEV_USER_METHODS(RIZEVEV_DECLARE_API_CALL)
RIZEVEV_ACCESS_KEY_METHODS(RIZEVEV_DECLARE_API_CALL)

}  // namespace cmd
