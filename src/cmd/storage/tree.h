// The object-storage commands' run functions and name sources (storage.cpp,
// keys.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runBucketsList, runBucketsCreate, runBucketsDelete,
    runUsersList, runUsersCreate, runUsersDelete, runKeysList, runKeysDescribe, runKeysCreate,
    runKeysDelete;

RIZEVEV_LINKED_ELSEWHERE NameSignature bucketIDs, storageUserIDs, accessKeyIDs, accessKeyS3IDs;

}  // namespace cmd
