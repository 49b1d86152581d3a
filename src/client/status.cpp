#include "client/status.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/stubs/logging.h>

#include "logger/logger.h"
#include "util/text.h"

namespace client {

std::string CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    default:
      return "Code(" + std::to_string(static_cast<int>(code)) + ")";
  }
}

std::string StatusText(const grpc::Status& status) {
  // The description is the service's text and reaches the terminal in failure messages.
  return "rpc error: code = " + CodeName(status.error_code()) +
         " desc = " + util::safeText(status.error_message(), true);
}

namespace {

// What the protocol-buffer library last complained of on this thread: the decoder
// (blocking calls decode the answer on the calling thread) or MarshalCheck's encoding.
thread_local std::string complaint;

void protobufLog(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
  Debug("protobuf: " + message);
  if (level >= google::protobuf::LOGLEVEL_ERROR) complaint = message;
}

// How the blocking stub reports an answer it received but could not decode.
bool undecodable(const grpc::Status& status) {
  return status.error_code() == grpc::StatusCode::UNIMPLEMENTED &&
         status.error_message() == "No message returned for unary request";
}

}  // namespace

void RouteProtobufLog() { google::protobuf::SetLogHandler(protobufLog); }

util::Error StatusError(const grpc::Status& status) {
  if (undecodable(status)) {
    std::string desc = "grpc: failed to unmarshal the received message";
    if (complaint.find("invalid UTF-8") != std::string::npos)
      desc += ": string field contains invalid UTF-8";
    complaint.clear();
    return StatusError(grpc::Status(grpc::StatusCode::INTERNAL, desc));
  }
  return util::Error{StatusText(status), 0, static_cast<int>(status.error_code())};
}

namespace {

// Takes an encoding and keeps none of it.
class Discard final : public google::protobuf::io::ZeroCopyOutputStream {
 public:
  bool Next(void** data, int* size) override {
    *data = buffer_;
    *size = kSize;
    count_ += kSize;
    return true;
  }
  void BackUp(int count) override { count_ -= count; }
  int64_t ByteCount() const override { return count_; }

 private:
  static constexpr int kSize = 8192;
  char buffer_[kSize];
  int64_t count_ = 0;
};

}  // namespace

grpc::Status MarshalCheck(const google::protobuf::MessageLite& message) {
  // The encoder checks every string field as it goes and names one that is not
  // UTF-8 through the log, encoding it all the same; no reflection is needed.
  complaint.clear();
  google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(protobufLog);
  Discard sink;
  message.SerializeToZeroCopyStream(&sink);
  google::protobuf::SetLogHandler(previous);
  const bool refused = complaint.find("invalid UTF-8") != std::string::npos;
  complaint.clear();
  if (!refused) return grpc::Status::OK;
  return {grpc::StatusCode::INTERNAL,
          "grpc: error while marshaling: string field contains invalid UTF-8"};
}

std::string EnumName(const google::protobuf::EnumDescriptor* descriptor, int value) {
  const google::protobuf::EnumValueDescriptor* known = descriptor->FindValueByNumber(value);
  return known != nullptr ? known->name() : std::to_string(value);
}

}  // namespace client
