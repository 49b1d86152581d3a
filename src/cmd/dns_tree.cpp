/*
 * Adds a dns group to the root, with zones and records groups under it.
 */
#include "cmd/tree.h"

namespace cmd {

void addDNSCommands(cli::Command& root) {
  auto& dns = addGroup(root, "dns", "Manage DNS zones and records");
  addGroup(dns, "zones", "Manage DNS zones");
  addGroup(dns, "records", "Manage DNS records");
}

}  // namespace cmd
