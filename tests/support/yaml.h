// Hostile YAML shared by the kubeconfig tests.
#pragma once

#include <string>

namespace testsupport {

// Nine anchors, each a list of ten aliases of the one before: 10^8 nodes once
// expanded, in a few hundred bytes.
inline std::string billionLaughs() {
  std::string doc = "a0: &a0 [x]\n";
  for (int i = 1; i < 10; ++i) {
    std::string list = "*a" + std::to_string(i - 1);
    for (int j = 1; j < 10; ++j) list += ", *a" + std::to_string(i - 1);
    doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + list + "]\n";
  }
  return doc;
}

}  // namespace testsupport
