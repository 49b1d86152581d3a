// What the JSON printer of the resource commands does with what the mapping cannot express.
#include "cmd/output.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "cli/command.h"
#include "cmd/proto_json.h"
#include "config/config.h"
#include "support/terminal.h"
#include "util/settings.h"
#include "vesk/api/v1/dns.pb.h"
#include "vesk/api/v1/kubernetes_clusters.pb.h"

namespace {

// Each test gets a command, a terminal that writes to a string stream, an empty configuration and
// default settings, all bound into the Context the printers take. out and ctx refer to members
// declared above them, so the order of these members matters.
class PrintJSON : public testing::Test {
 protected:
  cli::Command command{"test", ""};
  StringTerminal io;
  std::ostringstream& out = io.out;
  config::Config configuration;
  const util::Settings settings;
  cmd::Context ctx{command, io.term, configuration, settings};
};

// A timestamp that the JSON mapping can't express fails the whole list with the "Error writing
// JSON: " prefix, and no partial list is written.
TEST_F(PrintJSON, AnUnprintableMessageFailsAndPrintsNothing) {
  vesk::api::v1::KubernetesCluster cluster;
  cluster.set_name("far");
  cluster.mutable_created_at()->set_seconds(253402300800);  // 10000-01-01T00:00:00Z
  auto printed = cmd::printJSONList(ctx, std::vector{cluster});
  ASSERT_FALSE(printed);
  EXPECT_TRUE(printed.error().message.starts_with("Error writing JSON: "))
      << printed.error().message;
  EXPECT_EQ(out.str(), "");

  // An enum number the schema doesn't name is still printable: it comes out as 42 instead of a
  // name, and fields left at their defaults are printed too.
  cluster.mutable_created_at()->set_seconds(0);
  cluster.set_status(static_cast<vesk::api::v1::ResourceStatus>(42));
  ASSERT_TRUE(cmd::printJSON(ctx, cluster));
  EXPECT_EQ(
      out.str(),
      "{\n  \"id\": \"\",\n  \"projectId\": \"\",\n  \"name\": \"far\",\n  \"zoneId\": \"\",\n"
      "  \"status\": 42,\n  \"labels\": {},\n  \"annotations\": {},\n"
      "  \"createdAt\": \"1970-01-01T00:00:00Z\"\n}\n");
}

TEST_F(PrintJSON, LaysOutNestedValuesWithoutTouchingStrings) {
  vesk::api::v1::KubernetesCluster cluster;
  cluster.set_name(R"(a "b", {c}: [d] \)");
  (*cluster.mutable_labels())["k"] = "v";
  ASSERT_TRUE(cmd::printJSON(ctx, cluster, {{"extra", "x<y"}}));
  EXPECT_EQ(
      out.str(),
      "{\n  \"id\": \"\",\n  \"projectId\": \"\",\n"
      "  \"name\": \"a \\\"b\\\", {c}: [d] \\\\\",\n  \"zoneId\": \"\",\n"
      "  \"status\": \"RESOURCE_STATUS_UNSPECIFIED\",\n  \"labels\": {\n    \"k\": \"v\"\n  },\n"
      "  \"annotations\": {},\n  \"extra\": \"x\\u003cy\"\n}\n");

  // Clears the captured text; an empty list prints as [] on one line.
  out.str("");
  ASSERT_TRUE(cmd::printJSONList(ctx, std::vector<vesk::api::v1::KubernetesCluster>{}));
  EXPECT_EQ(out.str(), "[]\n");
}

// protobuf's own printer, as the commands used it before: the reference.
std::string protobufJSON(const google::protobuf::Message& message) {
  google::protobuf::util::JsonPrintOptions options;
  // This makes protobuf also print fields that hold their default values, as the printer under
  // test does with id and zoneId.
  options.always_print_primitive_fields = true;
  std::string text;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(message, &text, options).ok());
  return text;
}

std::string ownJSON(const google::protobuf::Message& message) {
  std::string text;
  // appendProtoJSON appends to text and reports whether it succeeded; on failure the type name
  // identifies the message.
  EXPECT_TRUE(cmd::appendProtoJSON(message, text)) << message.GetTypeName();
  return text;
}

// Fills every field of `m` with values that vary with `seed`: empty and unset ones, extremes,
// enum numbers the schema does not name, several map entries, strings to escape.
void fill(google::protobuf::Message& m, int seed, int depth = 0) {
  using google::protobuf::FieldDescriptor;
  // Reflection lets this one function fill any message type of the API. seed picks each value, and
  // depth limits how far nested messages are filled.
  const auto* r = m.GetReflection();
  const auto* type = m.GetDescriptor();
  // Timestamps take their seconds from field 0 and their nanos from field 1, chosen by seed % 5
  // and (seed / 5) % 5. For example, seed 7 takes seconds[2] and nanos[1].
  if (type->full_name() == "google.protobuf.Timestamp") {
    const int64_t seconds[] = {0, 1735689600, -62135596800, 253402300799, 86399};
    const int32_t nanos[] = {0, 5000000, 123456000, 1, 999999999};
    r->SetInt64(&m, type->field(0), seconds[seed % 5]);
    r->SetInt32(&m, type->field(1), nanos[(seed / 5) % 5]);
    return;
  }
  const std::string strings[] = {"", "plain", "q\"b\\s/<>&'\x7f\t\n\x01",
                                 "h\xc3\xa9 \xe2\x80\xa8 \xef\xbb\xbf",
                                 "\xf0\x9d\x85\xb3 \xf0\x9f\x98\x80 \xc2\xad"};
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    // v adds the field index to the seed, so the fields of one message get different values from
    // the same seed.
    const int v = seed + i;
    // Proto3 optional fields belong to a oneof as well, so for example field 0 with seed 3 is left
    // unset.
    if (f->containing_oneof() != nullptr && v % 3 == 0) continue;  // unset, oneof or optional
    // A repeated field gets 0 to 3 elements, so some repeated fields stay empty.
    const int count = f->is_repeated() ? v % 4 : 1;
    for (int k = 0; k < count; ++k) {
      // w moves by 7 for each element, so the elements of one repeated field take different
      // values.
      const int w = v + 7 * k;
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: {
          const std::string s = strings[w % 5] + (f->is_repeated() ? std::to_string(k) : "");
          f->is_repeated() ? r->AddString(&m, f, s) : r->SetString(&m, f, s);
          break;
        }
        case FieldDescriptor::CPPTYPE_BOOL:
          f->is_repeated() ? r->AddBool(&m, f, w % 2) : r->SetBool(&m, f, w % 2);
          break;
        case FieldDescriptor::CPPTYPE_INT32: {
          const int32_t n[] = {0, -1, INT32_MAX, INT32_MIN, 300};
          f->is_repeated() ? r->AddInt32(&m, f, n[w % 5]) : r->SetInt32(&m, f, n[w % 5]);
          break;
        }
        case FieldDescriptor::CPPTYPE_INT64: {
          const int64_t n[] = {0, -1, INT64_MAX, INT64_MIN, 300};
          f->is_repeated() ? r->AddInt64(&m, f, n[w % 5]) : r->SetInt64(&m, f, n[w % 5]);
          break;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
          // When w % 4 is 3 the enum gets 42, a number it doesn't name; otherwise it cycles
          // through the named values.
          const int n =
              w % 4 == 3 ? 42 : f->enum_type()->value(w % f->enum_type()->value_count())->number();
          f->is_repeated() ? r->AddEnumValue(&m, f, n) : r->SetEnumValue(&m, f, n);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // Map fields are taken to be string to string, with key in field 0 and value in field 1.
          // Putting k into the key keeps each entry's key distinct.
          if (f->is_map()) {
            auto* entry = r->AddMessage(&m, f);
            entry->GetReflection()->SetString(entry, entry->GetDescriptor()->field(0),
                                              strings[w % 5] + std::to_string(k));
            entry->GetReflection()->SetString(entry, entry->GetDescriptor()->field(1),
                                              strings[(w + 1) % 5]);
          } else if (depth < 3 && (f->is_repeated() || v % 4 != 0)) {
            fill(f->is_repeated() ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), w,
                 depth + 1);
          }
          break;
        default:
          ADD_FAILURE() << "a field type the API does not use: " << f->full_name();
      }
    }
  }
}

// For each message type in the listed files, compares both printers on 12 seeds; seed 0 leaves the
// message empty.
TEST(ProtoJSON, WritesWhatProtobufsPrinterWritesForEveryMessageOfTheAPI) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  int compared = 0;
  for (const char* file :
       {"vesk/api/v1/dns.proto", "vesk/api/v1/dns_service.proto",
        "vesk/api/v1/kubernetes_clusters.proto", "vesk/api/v1/kubernetes_clusters_service.proto",
        "vesk/api/v1/object_storage_access_keys.proto",
        "vesk/api/v1/object_storage_access_keys_service.proto",
        "vesk/api/v1/object_storage_buckets.proto",
        "vesk/api/v1/object_storage_buckets_service.proto",
        "vesk/api/v1/object_storage_users.proto", "vesk/api/v1/object_storage_users_service.proto",
        "vesk/api/v1/organizations.proto", "vesk/api/v1/organizations_service.proto",
        "vesk/api/v1/projects.proto", "vesk/api/v1/projects_service.proto",
        "vesk/api/v1/users.proto", "vesk/api/v1/users_service.proto", "vesk/api/v1/common.proto"}) {
    const auto* descriptors = pool->FindFileByName(file);
    ASSERT_NE(descriptors, nullptr) << file;
    for (int i = 0; i < descriptors->message_type_count(); ++i) {
      const auto* type = descriptors->message_type(i);
      for (int seed = 0; seed < 12; ++seed) {
        std::unique_ptr<google::protobuf::Message> m(factory->GetPrototype(type)->New());
        if (seed > 0) fill(*m, seed);
        // As an answer arrives: maps then hold their entries in their own order.
        ASSERT_TRUE(m->ParseFromString(m->SerializeAsString()));
        EXPECT_EQ(ownJSON(*m), protobufJSON(*m)) << type->full_name() << " " << seed;
        ++compared;
      }
    }
  }
  // At 12 comparisons per type, more than 500 means at least 42 message types were found.
  EXPECT_GT(compared, 500);
}

// Encodes one code point as UTF-8 in 1 to 4 bytes, depending on its range. For example, U+00E9
// gives 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29). Callers leave out the surrogate range.
std::string utf8(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

// Every code point, a block at a time; a block that differs is searched for the first one.
TEST(ProtoJSON, EscapesEveryCodePointAsProtobufDoes) {
  vesk::api::v1::DnsRecordValue value;
  // Puts the code points from from up to to, without surrogates, into one string value and
  // compares both printers on it.
  auto same = [&](uint32_t from, uint32_t to) {
    std::string text;
    for (uint32_t c = from; c < to; ++c)
      if (c < 0xd800 || c > 0xdfff) text += utf8(c);
    value.set_content(text);
    return ownJSON(value) == protobufJSON(value);
  };
  // Whole blocks of 0x1000 code points keep the run to 272 comparisons when everything matches.
  // Only a block that differs is retried one code point at a time, and only its first mismatch is
  // reported.
  for (uint32_t from = 0; from < 0x110000; from += 0x1000) {
    if (same(from, from + 0x1000)) continue;
    for (uint32_t c = from; c < from + 0x1000; ++c) {
      if (!same(c, c + 1)) {
        ADD_FAILURE() << "U+" << std::hex << c << ": " << ownJSON(value) << " "
                      << protobufJSON(value);
        break;
      }
    }
  }
}

// Past the range of the mapping, appendProtoJSON must fail and leave text exactly as it was,
// without appending even part of an object.
TEST(ProtoJSON, LeavesTimestampsBeyondTheMappingToProtobuf) {
  vesk::api::v1::KubernetesCluster cluster;
  cluster.mutable_created_at()->set_seconds(253402300800);
  std::string text = "kept";
  EXPECT_FALSE(cmd::appendProtoJSON(cluster, text));
  EXPECT_EQ(text, "kept");
}

}  // namespace
