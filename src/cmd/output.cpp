#include "cmd/output.h"

#include <google/protobuf/util/json_util.h>

#include <ostream>
#include <string>

namespace cmd {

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

Result printJSON(Context& ctx, const google::protobuf::Message& message) {
  auto document = toJSON(message);
  if (!document) return std::unexpected(document.error());
  writeJSON(ctx, *document);
  return {};
}

}  // namespace cmd
