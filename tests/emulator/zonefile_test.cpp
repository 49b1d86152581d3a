/*
 * Tests the zone file path. parseZoneFile reads master-file text into record sets plus warnings,
 * and normalizeContent gives each record value its one stored form. planImport compares incoming
 * sets with existing ones under an import mode, and writeZoneFile exports sets as text. The last
 * test closes the loop: it exports, parses again, plans against the originals expecting no change,
 * and loads the exported file with BIND's named-checkzone. Error messages are compared in full,
 * including the line they name.
 */
#include "zonefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "rdata.h"
#include "support/bind.h"
#include "support/process.h"
#include "zone_checks.h"

namespace emulator {
namespace {

// The platform's nameservers, one written with and one without the trailing dot, so both spellings
// go through the parser and the writer.
const std::vector<std::string> kNameservers = {"ns1.vesk.test.", "ns2.vesk.test"};

// Only the content of each value, so comparisons ignore the disabled flag.
std::vector<std::string> contents(const RecordSet& s) {
  std::vector<std::string> out;
  for (const auto& v : s.records) out.push_back(v.content);
  return out;
}

TEST(ZoneFileParse, ReadsTheCommonSyntax) {
  // The text uses $ORIGIN, $TTL with a unit, a multi-line SOA in parentheses, a blank owner that
  // repeats the previous one, class and TTL in either order, relative and absolute names, quoted
  // and escaped TXT, and a second $ORIGIN. The SOA and the apex NS records matching kNameservers
  // produce no set and no warning.
  const char* text = R"(; exported by hand
$ORIGIN example.com.
$TTL 1h
@   IN  SOA ns1.vesk.test. hostmaster.example.com. (
        2024010101 ; serial
        7200 3600 1209600 300 )
@       IN NS  ns1.vesk.test.
@       IN NS  ns2.vesk.test.
@   300 IN A   192.0.2.1
    300 IN A   192.0.2.2          ; same owner as the line above
www     IN CNAME @
WWW2    600 CNAME www
mail.example.com. IN 1d AAAA 2001:DB8:0:0::1
@          MX 10 mail
@          TXT "v=spf1 include:_spf.example.com -all"
txt        TXT "quoted \"inner\" text" and\;more
_sip._tcp  SRV 10 60 5060 sip.example.com.
@          CAA 0 ISSUE "letsencrypt.org"
$ORIGIN sub.example.com.
host       A 198.51.100.7
)";
  auto zone = parseZoneFile(text, "example.com", kNameservers);
  ASSERT_TRUE(zone) << zone.error().message;
  EXPECT_TRUE(zone->warnings.empty()) << zone->warnings.front();
  const auto& sets = zone->recordSets;

  struct Want {
    const char* name;
    const char* type;
    int32_t ttl;
    std::vector<std::string> values;
  };
  // The sets appear in the order they are first seen. "$TTL 1h" gives 3600 to lines without a TTL,
  // and "1d" gives 86400. Owners are lower-cased and stored without the trailing dot, while names
  // inside data become absolute with one, so "@" in the CNAME becomes "example.com.". AAAA is
  // compressed and lowered, and the CAA tag is lowered with its value quoted. Unquoted TXT words
  // become their own quoted string, with "\;" read as ";".
  const Want wants[] = {
      {"example.com", "A", 300, {"192.0.2.1", "192.0.2.2"}},
      {"www.example.com", "CNAME", 3600, {"example.com."}},
      {"www2.example.com", "CNAME", 600, {"www.example.com."}},
      {"mail.example.com", "AAAA", 86400, {"2001:db8::1"}},
      {"example.com", "MX", 3600, {"10 mail.example.com."}},
      {"example.com", "TXT", 3600, {"\"v=spf1 include:_spf.example.com -all\""}},
      {"txt.example.com", "TXT", 3600, {"\"quoted \\\"inner\\\" text\" \"and;more\""}},
      {"_sip._tcp.example.com", "SRV", 3600, {"10 60 5060 sip.example.com."}},
      {"example.com", "CAA", 3600, {"0 issue \"letsencrypt.org\""}},
      {"host.sub.example.com", "A", 3600, {"198.51.100.7"}},
  };
  // The fourteen records give ten sets: the SOA and the two apex NS records make none, and the two
  // apex A lines merge into one set.
  ASSERT_EQ(sets.size(), std::size(wants));
  for (size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(wants[i].name + std::string(" ") + wants[i].type);
    EXPECT_EQ(sets[i].name, wants[i].name);
    EXPECT_EQ(sets[i].type, wants[i].type);
    EXPECT_EQ(sets[i].ttl, wants[i].ttl);
    EXPECT_EQ(contents(sets[i]), wants[i].values);
  }
}

// `count` character-strings of 255 bytes written as `byte`.
std::string longTXT(int count, const std::string& byte) {
  // With byte "\\200" each octet is written as a four-character escape, so the same octet count
  // takes four times the text.
  std::string out = "x TXT";
  for (int i = 0; i < count; ++i) {
    out += " \"";
    for (int k = 0; k < 255; ++k) out += byte;
    out += '"';
  }
  return out + "\n";
}

TEST(ZoneFileParse, RefusesBrokenInput) {
  // The shared tail of the record-name errors. Each case puts in front of it the absolute name the
  // owner expanded to, such as "-lead" to "-lead.example.com".
  const std::string notARecordName =
      " is not a valid record name: the API takes letters, digits, \"-\", \"_\" and \".\", with "
      "\"*\" only as the first character and \"-\" never first";
  // Bad data, unbalanced brackets and quotes, refused directives, classes and out-of-range fields
  // all fail, and generic "\#" data must hold exactly the length it declares. In $GENERATE,
  // "h${2147483647}" over 1-1 gives 1 + 2147483647 = 2147483648, past the 32-bit range, while a
  // range that starts at 2147483648 is refused as a range. Record data with blanks must be quoted.
  const std::pair<std::string, std::string> cases[] = {
      {"www A 192.0.2.300\n", "line 1: invalid IPv4 address \"192.0.2.300\""},
      {"www AAAA 192.0.2.1\n", "line 1: invalid IPv6 address \"192.0.2.1\""},
      {"@ MX mail\n", "line 1: MX record needs 2 fields, got 1"},
      {"@ MX 70000 mail\n", "line 1: invalid preference \"70000\" in MX record"},
      {"@ SOA a. b. ( 1 2 3 4 5\n", "line 1: unbalanced \"(\""},
      {"www A 1.2.3.4 )\n", "line 1: unbalanced \")\""},
      {"\n@ TXT \"open\n", "line 2: unterminated quoted string"},
      {"$INCLUDE /etc/passwd\n", "line 1: $INCLUDE is not supported"},
      {"www 604801 A 192.0.2.1\n", "line 1: TTL 604801 is out of range 0 to 604800"},
      {"www CH A 192.0.2.1\n", "line 1: class CH is not supported"},
      {"  A 192.0.2.1\n", "line 1: record without owner name"},
      {"$TTL soon\n", "line 1: $TTL needs one time value"},
      {"@ MX 10\n", "line 1: MX record needs 2 fields, got 1"},
      {"x SRV 1 2 70000 t.\n", "line 1: invalid port \"70000\" in SRV record"},
      {"x CAA 256 issue ca.test\n", "line 1: invalid flags \"256\" in CAA record"},
      {"x CAA 0 is-sue ca.test\n", "line 1: invalid CAA tag \"is-sue\""},
      {"x TXT \"" + std::string(256, 't') + "\"\n",
       "line 1: TXT character-string of 256 bytes is longer than 255"},
      {std::string(64, 'l') + " A 192.0.2.1\n",
       "line 1: label of 64 octets in name \"" + std::string(64, 'l') + "\" is longer than 63"},
      {"x CNAME " + std::string(5, 'n') + ".a.b..\n",
       "line 1: empty label in name \"nnnnn.a.b..\""},
      {"x A \\# 4 C0000201FF\n", "line 1: generic record data of length 4 holds 5 bytes"},
      {"x TYPE1 \\# 3 C00002\n", "line 1: generic A data must be 4 bytes"},
      {"x CLASS3 A 192.0.2.1\n", "line 1: class CLASS3 is not supported"},
      {"$GENERATE 5-1 h$ A 192.0.2.$\n", "line 1: invalid $GENERATE range \"5-1\""},
      {"$GENERATE 1-2 h${1,x} A 192.0.2.$\n", "line 1: invalid modifier \"{1,x}\""},
      {"$GENERATE 1-1 h${2147483647} A 192.0.2.1\n",
       "line 1: $GENERATE value 2147483648 is out of range"},
      {"$GENERATE 2147483648-2147483648 h$ A 192.0.2.1\n",
       "line 1: invalid $GENERATE range \"2147483648-2147483648\""},
      {"$GENERATE 1-2 h$ MX 10 mail$\n",
       "line 1: $GENERATE takes its record data as one field; quote data with blanks"},
      {"$GENERATE 1-2 h$ TXT \"a\\\"b c\"\n", "line 1: unterminated quoted string"},
      // What the wire and the API hold, however the value is written.
      {longTXT(257, "t"), "line 1: TXT record data of 65792 octets is longer than 65535"},
      {longTXT(255, "\\200"), "line 1: TXT value of 260864 characters is longer than 65535"},
      {"x CAA 0 issue \"" + std::string(65534, 'c') + "\"\n",
       "line 1: CAA record data of 65541 octets is longer than 65535"},
      // Names the record-set methods could not address.
      {"host.*.sub A 192.0.2.1\n", "line 1: name \"host.*.sub.example.com\"" + notARecordName},
      {"a\\.b A 192.0.2.1\n", "line 1: name \"a\\.b.example.com\"" + notARecordName},
      {"-lead A 192.0.2.1\n", "line 1: name \"-lead.example.com\"" + notARecordName},
  };
  for (const auto& [text, message] : cases) {
    auto zone = parseZoneFile(text, "example.com", kNameservers);
    ASSERT_FALSE(zone) << text;
    EXPECT_EQ(zone.error().message, message);
  }
}

TEST(ZoneFileParse, NamesLongerThan255OctetsAreRefused) {
  std::string owner;
  // Four labels of 60 octets each stay under the 63-octet label limit, but with "example.com." the
  // written name is 4 × 61 + 12 = 256 characters.
  for (char c : {'a', 'b', 'c', 'd'}) owner += std::string(60, c) + ".";
  auto zone = parseZoneFile(owner + "example.com. A 192.0.2.1\n", "example.com", kNameservers);
  ASSERT_FALSE(zone);
  EXPECT_EQ(zone.error().message,
            "line 1: name \"" + owner + "example.com.\" is longer than 255 octets");
}

TEST(ZoneFileParse, SkipsWhatThePlatformDoesNotTakeWithWarnings) {
  // Records the platform does not take are skipped with one warning each, naming their line: an
  // owner outside the zone and unsupported types, including a generic TYPE999. An apex NS that
  // differs from kNameservers gives one closing warning without a line number. Only "ok" is left
  // as a set.
  auto zone = parseZoneFile(
      "$ORIGIN example.com.\n"
      "$TTL 300\n"
      "@ NS other.dns.test.\n"
      "www.example.org. A 192.0.2.1\n"
      "ptr PTR host.example.com.\n"
      "ok A 192.0.2.9\n"
      "gen TYPE999 \\# 1 00\n",
      "example.com", kNameservers);
  ASSERT_TRUE(zone) << zone.error().message;
  ASSERT_EQ(zone->recordSets.size(), 1u);
  EXPECT_EQ(zone->recordSets[0].name, "ok.example.com");
  EXPECT_EQ(zone->warnings, (std::vector<std::string>{
                                "line 4: www.example.org is outside the zone example.com; skipped",
                                "line 5: record type PTR is not supported; skipped",
                                "line 7: record type TYPE999 is not supported; skipped",
                                "apex NS records are managed by the platform; they were ignored"}));
}

// Builds a set from its name, type, TTL and values, in field order.
RecordSet set(const char* name, const char* type, int32_t ttl, std::vector<RecordValue> values) {
  return RecordSet{name, type, ttl, std::move(values)};
}

TEST(ImportPlan, ModesDecideWhatHappensToOtherSets) {
  // The existing sets are one that the import changes (www A), one it repeats unchanged (MX) and
  // one it lacks (old TXT).
  const std::vector<RecordSet> existing = {
      set("www.example.com", "A", 300, {{"192.0.2.1"}}),
      set("example.com", "MX", 3600, {{"10 mail.example.com."}}),
      set("old.example.com", "TXT", 300, {{"\"legacy\""}}),
  };
  const std::vector<RecordSet> incoming = {
      set("www.example.com", "A", 300, {{"192.0.2.2"}}),
      set("new.example.com", "A", 60, {{"192.0.2.3"}}),
      set("example.com", "MX", 3600, {{"10 mail.example.com."}}),
  };
  using A = ChangeAction;
  struct Case {
    ImportMode mode;
    std::vector<std::pair<A, std::vector<std::string>>> want;
  };
  // The plan lists the incoming sets in their order, and Prune alone appends deletes for existing
  // sets the import lacks. Merge and Unspecified add the new values to those already there, so www
  // ends with both addresses, while Replace and Prune keep only the incoming values.
  const Case cases[] = {
      {ImportMode::Merge,
       {{A::Update, {"192.0.2.1", "192.0.2.2"}},
        {A::Create, {"192.0.2.3"}},
        {A::Unchanged, {"10 mail.example.com."}}}},
      {ImportMode::Unspecified,
       {{A::Update, {"192.0.2.1", "192.0.2.2"}},
        {A::Create, {"192.0.2.3"}},
        {A::Unchanged, {"10 mail.example.com."}}}},
      {ImportMode::Replace,
       {{A::Update, {"192.0.2.2"}},
        {A::Create, {"192.0.2.3"}},
        {A::Unchanged, {"10 mail.example.com."}}}},
      {ImportMode::Prune,
       {{A::Update, {"192.0.2.2"}},
        {A::Create, {"192.0.2.3"}},
        {A::Unchanged, {"10 mail.example.com."}},
        {A::Delete, {"\"legacy\""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto plan = planImport(existing, incoming, c.mode, "example.com");
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_EQ(plan->size(), c.want.size());
    for (size_t i = 0; i < plan->size(); ++i) {
      EXPECT_EQ((*plan)[i].action, c.want[i].first) << i;
      EXPECT_EQ(contents((*plan)[i].recordSet), c.want[i].second) << i;
    }
  }
}

TEST(ImportPlan, TTLChangeIsAnUpdateAndDisabledValuesSurviveReplace) {
  const std::vector<RecordSet> existing = {
      set("www.example.com", "A", 300, {{"192.0.2.1"}, {"192.0.2.9", true}})};
  auto plan = planImport(existing, {set("www.example.com", "A", 600, {{"192.0.2.1"}})},
                         ImportMode::Replace, "example.com");
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].action, ChangeAction::Update);
  EXPECT_EQ((*plan)[0].recordSet.ttl, 600);
  ASSERT_EQ((*plan)[0].recordSet.records.size(), 2u);
  EXPECT_TRUE((*plan)[0].recordSet.records[0].disabled);
}

TEST(ImportPlan, ACNAMEStandsAloneWithOneValue) {
  const std::vector<RecordSet> existing = {set("www.example.com", "A", 300, {{"192.0.2.1"}}),
                                           set("alias.example.com", "CNAME", 300, {{"a.test."}})};
  // The line numbers are set because refusals name the line of the incoming set. The TXT case has
  // none, so its message has no "line N:" prefix.
  RecordSet cname = set("www.example.com", "CNAME", 300, {{"b.test."}});
  cname.line = 7;
  RecordSet second = set("alias.example.com", "CNAME", 300, {{"c.test."}});
  second.line = 9;
  RecordSet apex = set("example.com", "CNAME", 300, {{"c.test."}});
  apex.line = 3;
  struct Case {
    std::vector<RecordSet> incoming;
    ImportMode mode;
    std::string refusal;  // empty: accepted
  };
  // A CNAME beside an A set is refused under Merge but accepted under Prune, which deletes the A
  // set. Merging into the existing CNAME would give it two values, while Replace swaps its one
  // value. Other data can't join a CNAME, and even Prune refuses a CNAME at the apex.
  const Case cases[] = {
      {{cname}, ImportMode::Merge, "line 7: CNAME www.example.com beside other data (A)"},
      {{cname}, ImportMode::Prune, ""},  // the A record goes
      {{second},
       ImportMode::Merge,
       "line 9: CNAME alias.example.com has 2 values; a CNAME has exactly one"},
      {{second}, ImportMode::Replace, ""},
      {{set("alias.example.com", "TXT", 300, {{"\"t\""}})},
       ImportMode::Merge,
       "TXT alias.example.com beside a CNAME"},
      {{apex},
       ImportMode::Prune,
       "line 3: CNAME at the zone apex example.com, beside its SOA and NS"},
  };
  for (const auto& c : cases) {
    auto plan = planImport(existing, c.incoming, c.mode, "example.com");
    if (c.refusal.empty()) {
      EXPECT_TRUE(plan) << plan.error().message;
    } else {
      ASSERT_FALSE(plan) << c.refusal;
      EXPECT_EQ(plan.error().message, c.refusal);
    }
  }
}

TEST(Content, OneStoredFormWhateverTheSource) {
  // The same value gets the same stored string however it was typed. Unquoted TXT is quoted as one
  // string with its quotes and backslashes escaped. "\195\169" becomes the two bytes of é while
  // "\255" stays an escape. MX names are lowered and made absolute, and an escaped dot in a CNAME
  // target stays escaped.
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"TXT", "v=spf1 -all", "\"v=spf1 -all\""},
      {"TXT", "\"v=spf1 -all\"", "\"v=spf1 -all\""},
      {"TXT", "\"txtvers=1\" \"rp=printers/lobby\"", "\"txtvers=1\" \"rp=printers/lobby\""},
      {"TXT", "say \"hi\"; back\\slash", "\"say \\\"hi\\\"; back\\\\slash\""},
      {"TXT", "\"h\\195\\169llo\" \"\\255\"", "\"h\xc3\xa9llo\" \"\\255\""},
      {"AAAA", "2001:DB8:0::1", "2001:db8::1"},
      {"MX", "10 Mail.Example.com", "10 mail.example.com."},
      {"SRV", "10 60 5060 sip.example.com.", "10 60 5060 sip.example.com."},
      {"CAA", "0 ISSUE letsencrypt.org", "0 issue \"letsencrypt.org\""},
      {"CNAME", "weird\\.dot.example.com", "weird\\.dot.example.com."},
  };
  for (const auto& [type, given, stored] : cases) {
    auto content = normalizeContent(type, given);
    ASSERT_TRUE(content) << given << ": " << content.error().message;
    EXPECT_EQ(*content, stored) << given;
  }
  // Refusals give the reason without a line number, and the TXT length error adds advice that the
  // zone-file message lacks.
  const std::tuple<const char*, std::string, std::string> refused[] = {
      {"A", "not-an-ip", "invalid IPv4 address \"not-an-ip\""},
      {"AAAA", "192.0.2.1", "invalid IPv6 address \"192.0.2.1\""},
      {"MX", "10", "MX record needs 2 fields, got 1"},
      {"TXT", std::string(256, 'x'),
       "TXT character-string of 256 bytes is longer than 255; write longer text as several "
       "quoted strings"},
      {"TXT", "\"open", "unterminated quoted string"},
  };
  for (const auto& [type, given, why] : refused) {
    auto content = normalizeContent(type, given);
    ASSERT_FALSE(content) << given;
    EXPECT_EQ(content.error().message, why);
  }
}

TEST(ZoneFileWrite, ExportReimportsWithoutChangesAndLoadsInBIND) {
  // Every value is first put in its stored form, so the re-parsed export can match the sets
  // exactly. The sets cover multi-valued records, escapes, a disabled value, a wildcard, an NS
  // below the apex and a name with an escaped dot.
  auto stored = [](const char* name, const char* type, int32_t ttl,
                   std::vector<RecordValue> values) {
    for (auto& v : values) v.content = normalizeContent(type, v.content).value();
    return set(name, type, ttl, std::move(values));
  };
  const std::vector<RecordSet> sets = {
      stored("example.com", "A", 300, {{"192.0.2.1"}, {"192.0.2.2"}}),
      stored("www.example.com", "CNAME", 3600, {{"example.com"}}),
      stored("example.com", "MX", 3600, {{"10 mail.example.com."}, {"20 mx2.example.net"}}),
      stored("example.com", "TXT", 300,
             {{"v=spf1 -all"}, {"say \"hi\"; back\\slash"}, {"\"a\" \"b\\255\""}}),
      stored("_sip._tcp.example.com", "SRV", 60, {{"10 60 5060 sip.example.com."}}),
      stored("example.com", "CAA", 3600, {{"0 issue letsencrypt.org"}}),
      stored("v6.example.com", "AAAA", 3600, {{"2001:DB8::1"}, {"2001:db8::2", true}}),
      stored("*.apps.example.com", "A", 60, {{"198.51.100.1"}}),
      stored("sub.example.com", "NS", 3600, {{"ns.other.test."}}),
      stored("alias.example.com", "CNAME", 60, {{"weird\\.dot.example.com"}}),
  };
  std::string text = writeZoneFile("example.com", kNameservers, sets);
  auto parsed = parseZoneFile(text, "example.com", kNameservers);
  ASSERT_TRUE(parsed) << parsed.error().message << "\n" << text;
  EXPECT_TRUE(parsed->warnings.empty()) << text;
  // Planning the re-parsed sets against the originals must give Unchanged for every set in every
  // mode, so export and re-import neither lose nor rewrite anything.
  for (auto mode : {ImportMode::Merge, ImportMode::Replace, ImportMode::Prune}) {
    auto plan = planImport(sets, parsed->recordSets, mode, "example.com");
    ASSERT_TRUE(plan) << plan.error().message;
    for (const auto& change : *plan)
      EXPECT_EQ(change.action, ChangeAction::Unchanged)
          << change.recordSet.name << " " << change.recordSet.type << "\n"
          << text;
  }
  // A disabled value is written as a comment line with its owner relative to the zone.
  EXPECT_NE(text.find("; disabled: v6 3600 IN AAAA 2001:db8::2\n"), std::string::npos) << text;

  // named-checkzone must load the written file as example.com. On a nonzero status the message
  // shows BIND's output and the text, and the temporary directory is removed afterwards.
  const std::string dir = testsupport::makeTempDir();
  std::ofstream(dir + "/example.com.zone") << text;
  auto checked = testsupport::checkZone("example.com", dir + "/example.com.zone");
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err << text;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace emulator
