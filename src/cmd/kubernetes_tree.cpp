#include "cmd/tree.h"

namespace cmd {

void addKubernetesCommands(cli::Command& root) {
  auto& kubernetes = addGroup(root, "kubernetes", "Manage Kubernetes clusters");
  addGetTokenCommand(kubernetes);
}

}  // namespace cmd
