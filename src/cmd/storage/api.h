// The object-storage service methods the storage commands and name completion
// call, each through grpcCall (storage_api.cpp).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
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

util::Result<v1::CreateObjectStorageBucketResponse> apiCall(
    Context& ctx, const v1::CreateObjectStorageBucketRequest& request);
util::Result<v1::DeleteObjectStorageBucketResponse> apiCall(
    Context& ctx, const v1::DeleteObjectStorageBucketRequest& request);
util::Result<v1::CreateObjectStorageUserResponse> apiCall(
    Context& ctx, const v1::CreateObjectStorageUserRequest& request);
util::Result<v1::DeleteObjectStorageUserResponse> apiCall(
    Context& ctx, const v1::DeleteObjectStorageUserRequest& request);
util::Result<v1::GetObjectStorageAccessKeyByKeyIdResponse> apiCall(
    Context& ctx, const v1::GetObjectStorageAccessKeyByKeyIdRequest& request);
util::Result<v1::CreateObjectStorageAccessKeyResponse> apiCall(
    Context& ctx, const v1::CreateObjectStorageAccessKeyRequest& request);
util::Result<v1::DeleteObjectStorageAccessKeyResponse> apiCall(
    Context& ctx, const v1::DeleteObjectStorageAccessKeyRequest& request);

}  // namespace cmd
