// The object-storage commands' run functions and name sources (storage.cpp,
// keys.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE Result runBucketsList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runBucketsCreate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runBucketsDelete(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runUsersList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runUsersCreate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runUsersDelete(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runKeysList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runKeysDescribe(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runKeysCreate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runKeysDelete(Context& ctx, const Args& args);

RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> bucketIDs(Context& ctx, const std::string& typed);
RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> storageUserIDs(Context& ctx,
                                                                 const std::string& typed);
RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> accessKeyIDs(Context& ctx,
                                                               const std::string& typed);
RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> accessKeyS3IDs(Context& ctx,
                                                                 const std::string& typed);

}  // namespace cmd
