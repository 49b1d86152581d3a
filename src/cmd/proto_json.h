// The proto3 JSON mapping of the platform's messages, written directly from their descriptors.
// protobuf's own printer turns every message into bytes and reads them back through a type
// resolver, which makes a list of 200 000 record sets take seconds; this one writes the same text.
#pragma once

#include <string>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace cmd {

// Appends `message` in the canonical mapping, compact, exactly as protobuf's
// MessageToJsonString writes it with always_print_primitive_fields: lowerCamelCase names,
// scalars always present, unset message and oneof fields left out, enum names (numbers the
// schema does not know as numbers), 64-bit integers as strings, RFC 3339 timestamps. Returns
// false, leaving `out` as it was, for what it does not write (floating point, bytes and the
// well-known types other than Timestamp, a timestamp outside the mapping's range): such a
// message goes through protobuf's printer.
bool appendProtoJSON(const google::protobuf::Message& message, std::string& out);

}  // namespace cmd
