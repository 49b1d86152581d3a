// Settings for the lower layers in tests, as a process with exactly the given
// environment builds them, without touching the test's own environment.
#pragma once

#include <map>
#include <string>

#include "util/settings.h"

namespace testing_store {

inline util::Settings settingsWith(const std::map<std::string, std::string>& env,
                                   std::string version = "0.0.0-dev") {
  return util::buildSettings(std::move(version), [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

}  // namespace testing_store
