// The local logic of the DNS commands: the zone of a record name, the display of
// values and the import mode.
#include "cmd/dns/dns.h"

#include <gtest/gtest.h>

namespace {

namespace v1 = vesk::api::v1;

TEST(ZoneNameForRecord, RegistrableDomainByThePublicSuffixList) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.example.com", "example.com"},
      {"App.Example.COM.", "example.com"},          // lower-cased, one trailing dot removed
      {"example.com", "example.com"},               // the apex itself
      {"www.shop.example.co.uk", "example.co.uk"},  // two-label ICANN suffix
      {"*.example.co.uk", "example.co.uk"},         // wildcard label in front
      {"_dmarc.example.com", "example.com"},        // underscore label in front
      {"www.alice.github.io", "alice.github.io"},   // private section
      {"a.b.c.ck", "b.c.ck"},                       // wildcard rule *.ck: c.ck is a suffix
      {"x.www.ck", "www.ck"},                       // exception rule !www.ck
      {"host.corp.zz-unknown", "corp.zz-unknown"},  // unknown top-level label: one label
      {"WWW.BÜCHER.DE", "bücher.de"},               // Unicode lower-casing
  };
  for (const auto& [name, zone] : cases) {
    auto derived = cmd::zoneNameForRecord(name);
    ASSERT_TRUE(derived && derived->has_value()) << name;
    EXPECT_EQ(**derived, zone) << name;
  }
}

TEST(ZoneNameForRecord, NamesWithoutARegistrableDomain) {
  for (const char* name : {"", ".", "com", "com.", "co.uk", "github.io", "b.ck", ".example.com",
                           "example.com..", "a..example.com"}) {
    auto derived = cmd::zoneNameForRecord(name);
    ASSERT_TRUE(derived) << derived.error().message;
    EXPECT_FALSE(derived->has_value()) << '"' << name << '"';
  }
}

TEST(WithinZone, TheZoneOrBelowItByWholeLabels) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"www.sub.example.org", "sub.example.org", true},
      {"sub.example.org", "sub.example.org", true},               // the apex
      {"WWW.Sub.Example.ORG.", "sub.example.org.", true},         // case, one trailing dot
      {"10.2.0.192.in-addr.arpa", "2.0.192.in-addr.arpa", true},  // a reverse zone
      {"xsub.example.org", "sub.example.org", false},             // not a whole label
      {"example.org", "sub.example.org", false},                  // above the zone
      {"www.example.com", "sub.example.org", false},
      {"www.example.com", "", false},
  };
  for (const auto& [name, zone, within] : cases)
    EXPECT_EQ(cmd::withinZone(name, zone), within) << name << " in " << zone;
}

TEST(EscapeNonUTF8, BytesOutsideUTF8BecomeDecimalEscapesOfTheSameByte) {
  const std::tuple<std::string, std::string, size_t> cases[] = {
      {"www TXT \"h\xc3\xa9\"\n", "www TXT \"h\xc3\xa9\"\n", 0},  // UTF-8 stays as it is
      {"a TXT x\nb TXT \"\xff\xfe\"\n", "a TXT x\nb TXT \"\\255\\254\"\n", 2},
      {"t TXT \"\xe2\x82\"\n", "t TXT \"\\226\\130\"\n", 1},  // a sequence cut short
      // An escaped byte keeps its meaning; an escaped backslash before one stays.
      {"t TXT \"a\\\xff\"\n", "t TXT \"a\\255\"\n", 1},
      {"t TXT \"a\\\\\xff\"\n", "t TXT \"a\\\\\\255\"\n", 1},
      {"; caf\xe9\n", "; caf\\233\n", 1},
  };
  for (const auto& [given, sent, line] : cases) {
    std::string text = given;
    EXPECT_EQ(cmd::escapeNonUTF8(text), line) << given;
    EXPECT_EQ(text, sent);
  }
}

TEST(JoinValues, ContentsInOrderWithDisabledMarked) {
  google::protobuf::RepeatedPtrField<v1::DnsRecordValue> values;
  EXPECT_EQ(cmd::joinValues(values), "");
  auto add = [&](const std::string& content, bool disabled) {
    auto* v = values.Add();
    v->set_content(content);
    v->set_disabled(disabled);
  };
  add("10 mx1.example.com.", false);
  add("\"v=spf1, -all\"", true);
  add("", false);
  EXPECT_EQ(cmd::joinValues(values), "10 mx1.example.com., \"v=spf1, -all\" (disabled), ");
}

TEST(ParseImportMode, TrimmedCaseInsensitiveWords) {
  const std::pair<const char*, v1::ImportMode> cases[] = {
      {"", v1::IMPORT_MODE_MERGE},         {"merge", v1::IMPORT_MODE_MERGE},
      {" Merge\t", v1::IMPORT_MODE_MERGE}, {"REPLACE", v1::IMPORT_MODE_REPLACE},
      {"prune\n", v1::IMPORT_MODE_PRUNE},  {"  ", v1::IMPORT_MODE_MERGE},
  };
  for (const auto& [text, mode] : cases) {
    auto parsed = cmd::parseImportMode(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, mode) << text;
  }
  EXPECT_EQ(cmd::parseImportMode(" upsert ").error(),
            "invalid mode \" upsert \": must be merge, replace or prune");
  EXPECT_EQ(cmd::parseImportMode("merge,prune").error(),
            "invalid mode \"merge,prune\": must be merge, replace or prune");
}

}  // namespace
