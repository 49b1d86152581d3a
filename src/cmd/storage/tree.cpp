#include "cmd/storage/tree.h"

namespace cmd {

namespace {

// `list` and `create` of the keys name the user they work for.
void addUserIDFlag(cli::Command& command) {
  completeFlag(command.Flags().StringP("user-id", "", "", "Object storage user ID"),
               storageUserIDs);
  command.MarkFlagRequired("user-id");
}

}  // namespace

void addObjectStorageCommands(cli::Command& root) {
  auto& storage = addGroup(root, "storage", "Manage object storage resources");

  auto& buckets = addGroup(storage, "buckets", "Manage object storage buckets");
  addOutputFlag(addLeaf(buckets, "list", "List all object storage buckets",
                        full(runBucketsList, needs::project)));
  addOutputFlag(addLeaf(buckets, "create <name>", "Create an object storage bucket",
                        full(runBucketsCreate, needs::project), cli::ExactArgs(1)));
  completeArgs(addLeaf(buckets, "delete <bucket-id>", "Delete an object storage bucket",
                       full(runBucketsDelete, needs::project), cli::ExactArgs(1)),
               {bucketIDs});

  auto& users = addGroup(storage, "users", "Manage object storage users");
  addOutputFlag(
      addLeaf(users, "list", "List all object storage users", full(runUsersList, needs::project)));
  addOutputFlag(addLeaf(users, "create <name>", "Create an object storage user",
                        full(runUsersCreate, needs::project), cli::ExactArgs(1)));
  completeArgs(addLeaf(users, "delete <user-id>", "Delete an object storage user",
                       full(runUsersDelete, needs::project), cli::ExactArgs(1)),
               {storageUserIDs});

  auto& keys = addGroup(storage, "keys", "Manage object storage access keys");
  auto& keysList = addLeaf(keys, "list", "List all access keys for an object storage user",
                           full(runKeysList, needs::project));
  auto& keysDescribe = addLeaf(keys, "describe <access-key-id>",
                               "Describe an object storage access key by its S3 key ID",
                               full(runKeysDescribe, needs::project), cli::ExactArgs(1));
  addOutputFlag(keysDescribe);
  completeArgs(keysDescribe, {accessKeyS3IDs});
  auto& keysCreate = addLeaf(keys, "create", "Create an access key for an object storage user",
                             full(runKeysCreate, needs::project));
  completeArgs(addLeaf(keys, "delete <key-id>", "Delete an object storage access key",
                       full(runKeysDelete, needs::project), cli::ExactArgs(1)),
               {accessKeyIDs});
  addUserIDFlag(keysList);
  addUserIDFlag(keysCreate);
  addOutputFlag(keysList);
  addOutputFlag(keysCreate);
}

}  // namespace cmd
