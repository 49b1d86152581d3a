// `auth status --check`: one authenticated call that tells whether the platform
// accepts the credential in effect, renewed first as any command's would be.
#include "cmd/auth/tree.h"
#include "cmd/projects/api.h"

namespace cmd {

util::Result<void> askPlatform(Context& ctx) {
  auto organizations = listOrganizations(ctx);
  if (!organizations) return std::unexpected(organizations.error());
  return {};
}

}  // namespace cmd
