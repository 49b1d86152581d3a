/*
 * Checks the client's status helpers. StatusText renders a gRPC status as "rpc error: code =
 * <Name> desc = <message>" with CamelCase code names, and StatusError wraps that text with the
 * numeric code in a util::Error. EnumName prints listed enumeration values by name and any other
 * number in decimal. MarshalCheck refuses a message holding invalid UTF-8 in a top-level or nested
 * string with INTERNAL and a fixed message.
 */
#include "client/status.h"

#include <gtest/gtest.h>

#include "vesk/api/v1/common.pb.h"
#include "vesk/api/v1/dns_service.pb.h"

namespace {

// CANCELLED appears as "Canceled", with one l, so the names are not a plain case conversion of the
// enumerators.
TEST(StatusText, NamesCodesTheWayThePlatformToolsDo) {
  const struct {
    grpc::StatusCode code;
    const char* text;
  } cases[] = {
      {grpc::StatusCode::NOT_FOUND, "rpc error: code = NotFound desc = m"},
      {grpc::StatusCode::UNAUTHENTICATED, "rpc error: code = Unauthenticated desc = m"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = m"},
      {grpc::StatusCode::UNAVAILABLE, "rpc error: code = Unavailable desc = m"},
      {grpc::StatusCode::CANCELLED, "rpc error: code = Canceled desc = m"},
      {grpc::StatusCode::INVALID_ARGUMENT, "rpc error: code = InvalidArgument desc = m"},
      {grpc::StatusCode::FAILED_PRECONDITION, "rpc error: code = FailedPrecondition desc = m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client::StatusText(grpc::Status(c.code, "m")), c.text);
  }
}

TEST(StatusText, ErrorCarriesTheCode) {
  util::Error err = client::StatusError(grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "expired"));
  EXPECT_EQ(err.message, "rpc error: code = Unauthenticated desc = expired");
  // 16 is the numeric value of UNAUTHENTICATED in gRPC.
  EXPECT_EQ(err.rpcCode, 16);
  // The service's text is shown inert.
  EXPECT_EQ(client::StatusText(grpc::Status(grpc::StatusCode::NOT_FOUND, "no\x1b[2J zone")),
            "rpc error: code = NotFound desc = no^[[2J zone");
}

TEST(EnumName, ListedValuesByNameOthersByNumber) {
  using namespace vesk::api::v1;
  EXPECT_EQ(client::EnumName(RESOURCE_STATUS_READY), "RESOURCE_STATUS_READY");
  EXPECT_EQ(client::EnumName(static_cast<ResourceStatus>(7)), "7");
  // Negative numbers keep their sign.
  EXPECT_EQ(client::EnumName(static_cast<ResourceStatus>(-1)), "-1");
  EXPECT_EQ(client::EnumName(RECORD_SET_CHANGE_ACTION_UNCHANGED),
            "RECORD_SET_CHANGE_ACTION_UNCHANGED");
  EXPECT_EQ(client::EnumName(IMPORT_MODE_PRUNE), "IMPORT_MODE_PRUNE");
}

TEST(MarshalCheck, RefusesStringsThatAreNotUTF8AtAnyDepth) {
  namespace v1 = vesk::api::v1;
  v1::CreateRecordSetRequest request;
  // Non-ASCII text passes as long as it is valid UTF-8.
  request.set_name("bücher.example");
  request.add_records()->set_content("ok");
  EXPECT_TRUE(client::MarshalCheck(request).ok());

  auto refused = [](const google::protobuf::Message& m) {
    grpc::Status s = client::MarshalCheck(m);
    return s.error_code() == grpc::StatusCode::INTERNAL &&
           s.error_message() == "grpc: error while marshaling: string field contains invalid UTF-8";
  };
  // A copy of the accepted request with one bad record added, so only the nested string differs.
  v1::CreateRecordSetRequest nested = request;
  nested.add_records()->set_content("\xff");  // inside a repeated sub-record
  EXPECT_TRUE(refused(nested));
  v1::ImportZoneRequest top;
  top.set_zone_data("a\xc3(b");  // a truncated sequence
  EXPECT_TRUE(refused(top));
}

}  // namespace
