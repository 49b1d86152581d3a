/*
 * Adds the storage group with empty buckets, users and keys subgroups, each having no leaves
 * beneath it.
 */
#include "cmd/tree.h"

namespace cmd {

void addObjectStorageCommands(cli::Command& root) {
  auto& storage = addGroup(root, "storage", "Manage object storage resources");
  addGroup(storage, "buckets", "Manage object storage buckets");
  addGroup(storage, "users", "Manage object storage users");
  addGroup(storage, "keys", "Manage object storage access keys");
}

}  // namespace cmd
