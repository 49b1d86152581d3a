// How RPC outcomes and enumeration values read in messages, the same for every caller.
#pragma once

#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message_lite.h>
#include <grpcpp/support/status.h>

#include <string>

#include "util/error.h"

namespace google::protobuf {
class EnumDescriptor;
class Message;
}  // namespace google::protobuf

namespace client {

// The code's name as the platform's tools print it: NotFound, Unauthenticated, ...
std::string CodeName(grpc::StatusCode code);

// "rpc error: code = NotFound desc = zone not found".
std::string StatusText(const grpc::Status& status);

// A failed call as an error value: StatusText as the message, the code in rpcCode. An answer
// that could not be decoded reads as the platform's tools report it: code Internal, "grpc:
// failed to unmarshal the received message", and the cause when the decoder named one.
util::Error StatusError(const grpc::Status& status);

// Sends the protocol-buffer library's own complaints (such as an answer with a string that
// is not UTF-8) to the debug log instead of standard error, keeping the cause for
// StatusError. Set once per process.
void RouteProtobufLog();

// What encoding `message` for the wire gives: OK, or the refusal of a string field
// that is not UTF-8 ("grpc: error while marshaling: string field contains invalid
// UTF-8", code Internal). Checked before a call so that such a request is never sent.
grpc::Status MarshalCheck(const google::protobuf::MessageLite& message);

// The name of an enumeration value. Enumerations are open: a number the schema does
// not list (a newer service) is named by its decimal digits.
std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int value);

template <class E>
std::string EnumName(E value) {
  return EnumName(google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(value));
}

}  // namespace client
