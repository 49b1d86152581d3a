// The local kubeconfig file: which file, and merging a cluster's kubeconfig
// document into it.
#pragma once

#include <string>

#include "util/error.h"
#include "util/settings.h"

namespace kube {

// The file to merge into: the first non-empty element of KUBECONFIG, else
// ~/.kube/config; empty when there is no home directory.
std::string GetKubeconfigPath(const util::Settings& settings);

// Puts the clusters, users and contexts of `newKubeconfig` into the local file,
// replacing entries of the same names whole, and makes its current context the
// current one. Local entries of other names, preferences and extensions stay.
// The file is replaced atomically; a local file that cannot be read or parsed
// is left as it is. Either document is refused when it holds more than one
// YAML document or aliases that refer to themselves or expand without bound;
// the local file must be a regular file of at most 16 MiB.
util::Result<void> MergeKubeconfig(const util::Settings& settings,
                                   const std::string& newKubeconfig);

}  // namespace kube
