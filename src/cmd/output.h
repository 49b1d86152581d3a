// Machine-readable output of the commands that print API resources: with
// `-o json` one JSON document (an array for a list, an object for one resource)
// in protobuf's canonical JSON mapping, then a newline, on the data stream.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/context.h"
#include "cmd/tree.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace cmd {

// One message as a JSON object: lowerCamelCase names, enum names (numbers the
// schema does not know as numbers), RFC 3339 timestamps, scalars always present,
// unset message fields left out; `extra` string members follow the message's own.
// Fails, printing nothing, for what the mapping cannot express, such as a
// timestamp beyond the year 9999.
Result printJSON(Context& ctx, const google::protobuf::Message& message,
                 const std::vector<std::pair<std::string, std::string>>& extra = {});

// The messages as one array.
Result printJSONMessages(Context& ctx, std::span<const google::protobuf::Message* const> items);

// Any list of messages (a repeated field, a vector) as an array.
template <class Items>
Result printJSONList(Context& ctx, const Items& items) {
  std::vector<const google::protobuf::Message*> messages;
  for (const google::protobuf::Message& item : items) messages.push_back(&item);
  return printJSONMessages(ctx, messages);
}

}  // namespace cmd
