// Machine-readable output of the commands that print API resources: with
// `-o json` one JSON document (an array for a list, an object for one resource)
// in protobuf's canonical JSON mapping, then a newline, on the data stream.
#pragma once

#include <google/protobuf/message.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/context.h"
#include "cmd/tree.h"

namespace cmd {

// One message as a JSON object: lowerCamelCase names, enum names (numbers the
// schema does not know as numbers), RFC 3339 timestamps, scalars always present,
// unset message fields left out. Fails for what the mapping cannot express,
// such as a timestamp beyond the year 9999.
std::expected<nlohmann::ordered_json, Failure> toJSON(const google::protobuf::Message& message);

// The document, indented, and a newline on ctx.out.
void writeJSON(Context& ctx, const nlohmann::ordered_json& document);

Result printJSON(Context& ctx, const google::protobuf::Message& message);

// Any list of messages (a repeated field, a vector) as an array.
template <class Items>
Result printJSONList(Context& ctx, const Items& items) {
  auto array = nlohmann::ordered_json::array();
  for (const google::protobuf::Message& item : items) {
    auto one = toJSON(item);
    if (!one) return std::unexpected(one.error());
    array.push_back(std::move(*one));
  }
  writeJSON(ctx, array);
  return {};
}

}  // namespace cmd
