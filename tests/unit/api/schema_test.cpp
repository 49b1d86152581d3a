// The compiled schema as the runtime sees it: every file registered, the field numbers
// that are easy to get wrong, the method annotations and the open enumerations.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "buf/validate/validate.pb.h"
#include "client/status.h"
#include "google/api/annotations.pb.h"
#include "openapiv3/annotations.pb.h"
#include "vesk/api/v1/dns.pb.h"
#include "vesk/api/v1/dns_service.grpc.pb.h"
#include "vesk/api/v1/dns_service.pb.h"
#include "vesk/api/v1/options.pb.h"

namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Every generated file linked into the test registers its descriptors in this pool, so lookups by
// full name see the schema as compiled.
const DescriptorPool* pool() { return DescriptorPool::generated_pool(); }

TEST(Schema, EveryFileIsRegisteredAtStartUp) {
  // Looked up by name only: a file that no code references must be found all the same.
  for (const char* name :
       {"options", "common", "constraints", "organizations", "users", "projects", "dns",
        "kubernetes_clusters", "object_storage_buckets", "object_storage_users",
        "object_storage_access_keys", "organizations_service", "users_service", "projects_service",
        "kubernetes_clusters_service", "object_storage_buckets_service",
        "object_storage_users_service", "object_storage_access_keys_service", "dns_service"}) {
    // Each short name becomes a path such as vesk/api/v1/dns.proto. EXPECT rather than ASSERT lets
    // one run report every missing file, each named in its failure message.
    std::string file = std::string("vesk/api/v1/") + name + ".proto";
    EXPECT_NE(pool()->FindFileByName(file), nullptr) << file;
  }
}

// Each row pins one number of one message. With a field name, the number must belong to that
// field. With nullptr, no field may hold it: DnsZone's number 4 must stay empty while 5 is
// verified_at.
TEST(Schema, FieldNumbers) {
  const struct {
    const char* message;
    const char* field;  // nullptr: the number is a gap
    int number;
  } cases[] = {
      {"DnsZone", nullptr, 4},
      {"DnsZone", "verified_at", 5},
      {"DnsZone", "observed_nameservers", 12},
      {"ObjectStorageAccessKey", nullptr, 5},
      {"ObjectStorageAccessKey", "status", 6},
      {"ObjectStorageUser", "name", 8},
      {"ObjectStorageUser", "display_name", 3},
      {"UpdateZoneRequest", "deletion_protected", 3},
      {"UpdateZoneRequest", "dnssec_enabled", 4},
      {"CreateObjectStorageAccessKeyResponse", "secret_access_key", 2},
      {"UpdateObjectStorageUserRequest", "name", 4},
  };
  for (const auto& c : cases) {
    // Rows name messages without the package, so the prefix is added here. ASSERT stops the test
    // on an unknown message, because the lines below would dereference null.
    auto* msg = pool()->FindMessageTypeByName(std::string("vesk.api.v1.") + c.message);
    ASSERT_NE(msg, nullptr) << c.message;
    const FieldDescriptor* f = msg->FindFieldByNumber(c.number);
    if (c.field == nullptr) {
      EXPECT_EQ(f, nullptr) << c.message << " " << c.number;
    } else {
      // FindFieldByNumber gives null for an unused number, so this check has to come before
      // f->name() is read.
      ASSERT_NE(f, nullptr) << c.message << " " << c.number;
      EXPECT_EQ(f->name(), c.field);
    }
  }
}

// In proto3 a scalar tracks presence only when it is declared optional. The request booleans must
// do so, so that has_ can tell an explicit false from an absent one. The DnsZone flag must stay
// plain.
TEST(Schema, OnlyTheOptionalBooleansTrackPresence) {
  auto* update = vesk::api::v1::UpdateZoneRequest::descriptor();
  EXPECT_TRUE(update->FindFieldByName("deletion_protected")->has_presence());
  EXPECT_TRUE(update->FindFieldByName("dnssec_enabled")->has_presence());
  EXPECT_TRUE(vesk::api::v1::CreateZoneRequest::descriptor()
                  ->FindFieldByName("deletion_protected")
                  ->has_presence());
  EXPECT_FALSE(
      vesk::api::v1::DnsZone::descriptor()->FindFieldByName("deletion_protected")->has_presence());
}

// For each service the method count is fixed and every method must set require_auth. Each method
// outside withoutHTTP must map to POST /vesk.api.v1.<Service>/<Method> with body "*" and a
// non-empty OpenAPI summary. CreateZone in DnsService, for example, maps to
// /vesk.api.v1.DnsService/CreateZone.
TEST(Schema, ServicesDeclareEveryMethodWithItsAnnotations) {
  const struct {
    const char* service;
    int methods;
  } services[] = {
      {"DnsService", 16},
      {"OrganizationService", 2},
      {"UserService", 3},
      {"ProjectService", 3},
      {"KubernetesClusterService", 4},
      {"ObjectStorageBucketService", 4},
      {"ObjectStorageUserService", 5},
      {"ObjectStorageAccessKeyService", 5},
  };
  // Matched by short method name in every service, so one entry exempts a method of that name
  // wherever it appears.
  const std::set<std::string> withoutHTTP = {"GetKubernetesClusterByName", "GetKubeconfig"};
  for (const auto& s : services) {
    auto* svc = pool()->FindServiceByName(std::string("vesk.api.v1.") + s.service);
    ASSERT_NE(svc, nullptr) << s.service;
    EXPECT_EQ(svc->method_count(), s.methods) << s.service;
    for (int i = 0; i < svc->method_count(); ++i) {
      auto* m = svc->method(i);
      const auto& opts = m->options();
      // GetExtension gives the default false when the option is absent, so a method that omits it
      // fails here.
      EXPECT_TRUE(opts.GetExtension(vesk::api::v1::require_auth)) << m->full_name();
      if (withoutHTTP.contains(m->name())) {
        EXPECT_FALSE(opts.HasExtension(google::api::http)) << m->full_name();
        EXPECT_FALSE(opts.HasExtension(openapi::v3::operation)) << m->full_name();
        continue;
      }
      // An absent http rule reads back as an empty default, so a missing annotation fails the path
      // comparison instead of crashing.
      const auto& http = opts.GetExtension(google::api::http);
      EXPECT_EQ(http.post(), "/vesk.api.v1." + std::string(s.service) + "/" + m->name());
      EXPECT_EQ(http.body(), "*");
      EXPECT_FALSE(opts.GetExtension(openapi::v3::operation).summary().empty()) << m->full_name();
    }
  }
  // Method indexes follow declaration order. These checks pin the first and last of the 16
  // DnsService methods and the summary of the one before last.
  auto* dns = pool()->FindServiceByName("vesk.api.v1.DnsService");
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->method(0)->name(), "CreateZone");
  EXPECT_EQ(dns->method(15)->name(), "RemoveRecordSetValue");
  EXPECT_EQ(dns->method(14)->options().GetExtension(openapi::v3::operation).summary(),
            "Add a value to a DNS Record Set");
}

// Each predefined rule is an extension of StringRules under a fixed number. It must carry exactly
// one CEL rule whose id is "string." plus the extension name and whose text equals the expected
// expression. The four backslashes before the dot in the literal are two in the stored text.
TEST(Schema, PredefinedRulesCarryTheirExpressions) {
  const struct {
    int number;
    const char* name;
    const char* expression;
  } cases[] = {
      {80004, "project_name", "this.matches(\"^[a-zA-Z0-9][a-zA-Z0-9 !'-]{3,29}$\")"},
      {80013, "vke_id", "this.matches('^vke-[0-9a-z]{26}$')"},
      {80020, "dns_zone_name",
       "size(this) >= 1 && size(this) <= 253 && "
       "this.matches('^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\\\.)+[a-z]{2,}$')"},
  };
  auto* stringRules = buf::validate::StringRules::descriptor();
  for (const auto& c : cases) {
    const FieldDescriptor* ext = pool()->FindExtensionByNumber(stringRules, c.number);
    ASSERT_NE(ext, nullptr) << c.number;
    EXPECT_EQ(ext->name(), c.name);
    const auto& rules = ext->options().GetExtension(buf::validate::predefined);
    ASSERT_EQ(rules.cel_size(), 1);
    EXPECT_EQ(rules.cel(0).id(), std::string("string.") + c.name);
    EXPECT_EQ(rules.cel(0).expression(), c.expression);
  }
  // The unused numbers stay free.
  EXPECT_EQ(pool()->FindExtensionByNumber(stringRules, 80005), nullptr);

  // A request field names its rule and example.
  auto* projectID = vesk::api::v1::CreateZoneRequest::descriptor()->FindFieldByName("project_id");
  // string() reads the string branch of the field's rules. The predefined rule has no generated
  // accessor on StringRules, so it is read by reflection with the extension descriptor found by
  // number.
  const auto& rules = projectID->options().GetExtension(buf::validate::field).string();
  const FieldDescriptor* projID = pool()->FindExtensionByNumber(stringRules, 80011);
  ASSERT_NE(projID, nullptr);
  EXPECT_TRUE(rules.GetReflection()->GetBool(rules, projID));
  ASSERT_EQ(rules.example_size(), 1);
  EXPECT_EQ(rules.example(0), "proj-01kmyy3t719crcnrrvk1mgyjd0");
}

// Proto3 enumerations are open: on parsing, a number with no listed value is kept in the field,
// and EnumName falls back to its decimal form.
TEST(Wire, UnknownEnumerationNumberDecodesAndNamesItself) {
  vesk::api::v1::DnsZone zone;
  ASSERT_TRUE(zone.ParseFromString(std::string("\x48\x07", 2)));  // field 9 (status) = 7
  EXPECT_EQ(static_cast<int>(zone.status()), 7);
  EXPECT_EQ(client::EnumName(zone.status()), "7");
}

TEST(Wire, AbsentTimestampIsNotTheEpoch) {
  vesk::api::v1::DnsZone unverified;
  unverified.set_name("example.com");
  // The copy differs from unverified only in that verified_at is present, holding an all-default
  // Timestamp.
  vesk::api::v1::DnsZone atEpoch = unverified;
  atEpoch.mutable_verified_at();

  vesk::api::v1::DnsZone a, b;
  ASSERT_TRUE(a.ParseFromString(unverified.SerializeAsString()));
  ASSERT_TRUE(b.ParseFromString(atEpoch.SerializeAsString()));
  // Both zones read verified_at().seconds() as 0, so only has_verified_at tells an unverified zone
  // from one verified at the epoch.
  EXPECT_FALSE(a.has_verified_at());
  EXPECT_TRUE(b.has_verified_at());
  EXPECT_EQ(b.verified_at().seconds(), 0);
}

// An optional scalar is written even at its default value, so false reaches the wire. An untouched
// request serializes to nothing at all.
TEST(Wire, OptionalFalseIsSentAndReadsBackAsSet) {
  vesk::api::v1::UpdateZoneRequest sent, absent;
  sent.set_dnssec_enabled(false);
  EXPECT_EQ(sent.SerializeAsString(), std::string("\x20\x00", 2));  // field 4 = false
  EXPECT_EQ(absent.SerializeAsString(), "");

  vesk::api::v1::UpdateZoneRequest back;
  ASSERT_TRUE(back.ParseFromString(sent.SerializeAsString()));
  // After the round trip the false is still marked as set, and the other optional stays absent.
  EXPECT_TRUE(back.has_dnssec_enabled());
  EXPECT_FALSE(back.dnssec_enabled());
  EXPECT_FALSE(back.has_deletion_protected());
}

}  // namespace
