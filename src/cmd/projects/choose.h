// Choosing a project from the ones the account sees: the default project's
// setting, `projects select` and `init`.
#pragma once

#include <optional>
#include <vector>

#include "cmd/context.h"
#include "vesk/api/v1/projects_service.pb.h"

namespace cmd {

// The user's choice from `projects`, starting on the default project; none when
// aborted. Prints nothing itself and changes nothing.
std::optional<vesk::api::v1::Project> selectProject(
    Context& ctx, const std::vector<vesk::api::v1::Project>& projects);

// What sets the default project where no list may be shown (askable, frame.h).
inline constexpr const char* kNameTheProject =
    "the default project is chosen from a list; set it with 'rizevev config set project "
    "PROJECT_ID' instead";

// "Default project set to <name> (<id>)", after the choice has been stored.
void printDefaultProjectSet(Context& ctx, const vesk::api::v1::Project& project);

}  // namespace cmd
