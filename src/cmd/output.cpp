#include "cmd/output.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "cli/command.h"

namespace cmd {
namespace {

nlohmann::ordered_json toJSON(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  std::string text;
  // Printing a well-formed message cannot fail; an empty object stands in if it ever does.
  if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok()) return {};
  return nlohmann::ordered_json::parse(text);
}

}  // namespace

bool jsonOutput(const Context& ctx) { return ctx.command.GetString("output") == "json"; }

void printJSON(std::ostream& out, const google::protobuf::Message& message) {
  nlohmann::ordered_json document = toJSON(message);
  if (document.is_null()) document = nlohmann::ordered_json::object();
  out << document.dump(2) << "\n";
}

void printJSONList(std::ostream& out, const std::vector<const google::protobuf::Message*>& items) {
  auto array = nlohmann::ordered_json::array();
  for (const auto* item : items) {
    nlohmann::ordered_json one = toJSON(*item);
    array.push_back(one.is_null() ? nlohmann::ordered_json::object() : std::move(one));
  }
  out << array.dump(2) << "\n";
}

}  // namespace cmd
