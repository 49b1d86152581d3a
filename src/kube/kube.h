// The local kubeconfig file: which file, and merging a cluster's kubeconfig
// document into it.
#pragma once

#include <string>

#include "util/error.h"
#include "util/settings.h"

namespace kube {

// The file to merge into: the first element of KUBECONFIG when that is set and
// not empty, else ~/.kube/config; empty when there is no home directory.
std::string GetKubeconfigPath(const util::Settings& settings);

// Puts the clusters, users and contexts of `newKubeconfig` into the local file,
// replacing entries of the same names whole, and makes its current context the
// current one. Local entries of other names, preferences and extensions stay.
// The file is replaced atomically; a local file that cannot be read or parsed
// is left as it is.
util::Result<void> MergeKubeconfig(const util::Settings& settings,
                                   const std::string& newKubeconfig);

}  // namespace kube
