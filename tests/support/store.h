// The account store as a sign-in leaves it: room reserved first, then saved.
#pragma once

#include <string>
#include <utility>

#include "config/cache.h"
#include "config/config.h"

namespace testsupport {

inline util::Result<void> saveAccount(config::Config& cfg, const config::OIDCUserResponse& tokens) {
  auto space = cfg.ReserveAccountSpace(!tokens.RefreshToken.empty());
  if (!space) return std::unexpected(space.error());
  return cfg.SaveAccount(tokens, std::move(*space));
}

// A token file holding `token`; its identifier.
inline util::Result<std::string> saveToken(const config::CacheDir& cache,
                                           const std::string& token) {
  auto reserved = config::reserveTokenFile(cache);
  if (!reserved) return std::unexpected(reserved.error());
  if (auto written = reserved->file.commit(token); !written)
    return std::unexpected(written.error());
  return reserved->id;
}

}  // namespace testsupport
