#include "cmd/output.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <ostream>
#include <string>

#include "cmd/proto_json.h"
#include "util/text.h"

namespace cmd {

namespace {

// Appends the message in the canonical mapping, compact (no whitespace outside strings).
Result appendCompactJSON(const google::protobuf::Message& message, std::string& out) {
  if (appendProtoJSON(message, out)) return {};
  google::protobuf::util::JsonPrintOptions options;
  // A script sees every field of a resource, false and empty ones too.
  options.always_print_primitive_fields = true;
  std::string text;
  if (auto printed = google::protobuf::util::MessageToJsonString(message, &text, options);
      !printed.ok()) {
    return fatal("Error writing JSON: " + std::string(printed.message()));
  }
  out += text;
  return {};
}

// Writes a compact document laid out for reading, then a newline: one member or element per
// line, indented by two spaces a level, "name": value; empty objects and arrays stay "{}" and
// "[]". Strings are copied as they stand. A large document goes out in pieces, never whole
// a second time.
void writeJSON(Context& ctx, const std::string& compact) {
  constexpr size_t kPiece = 64 << 10;
  std::string out;
  out.reserve(kPiece + 256);
  size_t depth = 0;
  bool inString = false;
  const auto newline = [&] { out.append("\n").append(2 * depth, ' '); };
  for (size_t i = 0; i < compact.size(); ++i) {
    if (out.size() >= kPiece) {
      ctx.term.out << out;
      out.clear();
    }
    const char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  ctx.term.out << out << '\n' << std::flush;
}

}  // namespace

Result printJSON(Context& ctx, const google::protobuf::Message& message,
                 const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string document;
  if (auto appended = appendCompactJSON(message, document); !appended) return appended;
  if (!extra.empty()) {
    document.pop_back();  // the closing brace
    for (const auto& [name, value] : extra) {
      if (document.size() > 1) document += ',';
      document += util::jsonQuote(name) + ':' + util::jsonQuote(value);
    }
    document += '}';
  }
  writeJSON(ctx, document);
  return {};
}

Result printJSONMessages(Context& ctx, std::span<const google::protobuf::Message* const> items) {
  std::string array = "[";
  for (const google::protobuf::Message* item : items) {
    if (array.size() > 1) array += ',';
    if (auto appended = appendCompactJSON(*item, array); !appended) return appended;
  }
  array += ']';
  writeJSON(ctx, array);
  return {};
}

}  // namespace cmd
