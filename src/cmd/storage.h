// The object-storage lists of a project, as the storage commands and name
// completion fetch them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "util/error.h"
#include "vesk/api/v1/object_storage_access_keys.pb.h"
#include "vesk/api/v1/object_storage_buckets.pb.h"
#include "vesk/api/v1/object_storage_users.pb.h"

namespace cmd {

std::expected<std::vector<vesk::api::v1::ObjectStorageBucket>, util::Error> listBuckets(
    Context& ctx, const std::string& projectID);

std::expected<std::vector<vesk::api::v1::ObjectStorageUser>, util::Error> listStorageUsers(
    Context& ctx, const std::string& projectID);

// The keys of one user, or of every user when `userID` is empty.
std::expected<std::vector<vesk::api::v1::ObjectStorageAccessKey>, util::Error> listAccessKeys(
    Context& ctx, const std::string& projectID, const std::string& userID);

}  // namespace cmd
