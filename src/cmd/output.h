// Machine-readable output of the commands that print API resources: with
// `-o json` one JSON document (an array for a list, an object for one resource)
// in protobuf's canonical JSON mapping, then a newline, on the data stream.
#pragma once

#include <google/protobuf/message.h>

#include <ostream>
#include <string>
#include <vector>

#include "cmd/context.h"

namespace cmd {

// Whether the executing command was asked for JSON (`-o json`).
bool jsonOutput(const Context& ctx);

void printJSON(std::ostream& out, const google::protobuf::Message& message);
void printJSONList(std::ostream& out, const std::vector<const google::protobuf::Message*>& items);

// Any list of messages (a repeated field, a vector).
template <class Items>
void printJSONList(std::ostream& out, const Items& items) {
  std::vector<const google::protobuf::Message*> messages;
  for (const auto& item : items) messages.push_back(&item);
  printJSONList(out, messages);
}

}  // namespace cmd
