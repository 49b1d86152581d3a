#include "cmd/output.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace cmd {

namespace {

std::expected<nlohmann::ordered_json, Failure> toJSON(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // A script sees every field of a resource, false and empty ones too.
  options.always_print_primitive_fields = true;
  std::string text;
  if (auto printed = google::protobuf::util::MessageToJsonString(message, &text, options);
      !printed.ok()) {
    return fatal("Error writing JSON: " + std::string(printed.message()));
  }
  auto document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (document.is_discarded()) return fatal("Error writing JSON: the printer wrote no JSON");
  return document;
}

void writeJSON(Context& ctx, const nlohmann::ordered_json& document) {
  ctx.out << document.dump(2) << '\n' << std::flush;
}

}  // namespace

Result printJSON(Context& ctx, const google::protobuf::Message& message,
                 const std::vector<std::pair<std::string, std::string>>& extra) {
  auto document = toJSON(message);
  if (!document) return std::unexpected(document.error());
  for (const auto& [name, value] : extra) (*document)[name] = value;
  writeJSON(ctx, *document);
  return {};
}

Result printJSONMessages(Context& ctx, std::span<const google::protobuf::Message* const> items) {
  auto array = nlohmann::ordered_json::array();
  for (const google::protobuf::Message* item : items) {
    auto one = toJSON(*item);
    if (!one) return std::unexpected(one.error());
    array.push_back(std::move(*one));
  }
  writeJSON(ctx, array);
  return {};
}

}  // namespace cmd
