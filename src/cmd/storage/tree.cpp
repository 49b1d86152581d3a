/*
 * Builds the storage group with buckets, users and keys subgroups, binding each leaf to its run
 * function in the full program with a project needed. Delete leaves complete their argument from
 * the matching ID source, keys describe from S3 key IDs, and --user-id from storage user IDs.
 * Listing, creating and describing leaves get --output; deletes do not. Examples come last,
 * because setExamples looks commands up by path and throws for any not yet added.
 */
#include "cmd/storage/tree.h"

namespace cmd {

namespace {

// `list` and `create` of the keys name the user they work for.
void addUserIDFlag(cli::Command& command) {
  // No shorthand and an empty default; the value completes from the IDs of the project's storage
  // users.
  completeFlag(command.Flags().StringP("user-id", "", "", "Object storage user ID"),
               storageUserIDs);
  // Required, so keys list and keys create never send an empty user ID.
  command.MarkFlagRequired("user-id");
}

}  // namespace

void addObjectStorageCommands(cli::Command& root) {
  auto& storage = addGroup(root, "storage", "Manage object storage resources");

  auto& buckets = addGroup(storage, "buckets", "Manage object storage buckets");
  // addOutputFlag and completeArgs take the reference addLeaf returns, so the flag or completion
  // attaches to the new leaf in one expression.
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
  // The keys leaves are kept as references so --user-id and --output can be attached after all
  // four exist.
  auto& keysList = addLeaf(keys, "list", "List all access keys for an object storage user",
                           full(runKeysList, needs::project));
  auto& keysDescribe = addLeaf(keys, "describe <access-key-id>",
                               "Describe an object storage access key by its S3 key ID",
                               full(runKeysDescribe, needs::project), cli::ExactArgs(1));
  addOutputFlag(keysDescribe);
  // Describe completes S3 key IDs because it looks a key up by them, while delete below completes
  // record IDs.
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
  // Every path here must name a command added above; a path such as "keys show" would make
  // setExamples throw std::logic_error while the tree is built.
  setExamples(
      storage,
      {
          {"buckets list", "# Buckets of the project in effect\nrizevev storage buckets list"},
          {"buckets create", "# Create a bucket\nrizevev storage buckets create assets"},
          {"buckets delete",
           "# Delete a bucket by its ID (see 'storage buckets list')\n"
           "rizevev storage buckets delete s3bucket-01hzy3k5m8q2w4e6r8t0y2u4i6"},
          {"users list", "# Object storage users of the project\nrizevev storage users list"},
          {"users create",
           "# Create a user for a backup job; its first access key comes with it\n"
           "rizevev storage users create backup"},
          {"users delete",
           "# Delete a user by its ID (see 'storage users list')\n"
           "rizevev storage users delete s3user-01hzy3k5m8q2w4e6r8t0y2u4i6"},
          {"keys list",
           "# Access keys of one user\n"
           "rizevev storage keys list --user-id s3user-01hzy3k5m8q2w4e6r8t0y2u4i6"},
          {"keys describe",
           "# An access key by its S3 key ID\nrizevev storage keys describe AKIAEXAMPLE000000001"},
          {"keys create",
           "# A new access key; the secret is shown only now\n"
           "rizevev storage keys create --user-id s3user-01hzy3k5m8q2w4e6r8t0y2u4i6"},
          {"keys delete",
           "# Delete an access key by its ID (see 'storage keys list')\n"
           "rizevev storage keys delete s3key-01hzy3k5m8q2w4e6r8t0y2u4i6"},
      });
}

}  // namespace cmd
