// What the families' name sources share (declarations and a template only: the
// sources themselves live with the commands whose names they give).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/tree.h"

namespace cmd {

using NameList = std::vector<std::string>;

// The `field` of every item, each name once.
template <class Items, class Field>
NameList collect(const Items& items, Field field, NameList names = {}) {
  for (const auto& item : items) {
    std::string name = (item.*field)();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// The `field` of every item that `list` (ctx, project ID) gives in the project
// in effect; none without a project or on any failure.
template <class List, class Field>
NameList namesInProject(Context& ctx, List list, Field field) {
  const std::string projectID = givenProjectID(ctx);
  if (projectID.empty()) return {};
  auto items = list(ctx, projectID);
  if (!items) return {};
  return collect(*items, field);
}

}  // namespace cmd
