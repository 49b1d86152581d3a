// Zone files as a DNS server reads them: what the emulator imports and exports, compared
// with what BIND reads from the same files; record data checked per type; zones larger than
// gRPC's default message size.
#include <nlohmann/json.hpp>
#include <regex>

#include "dns.h"
#include "support/bind.h"

namespace {

using e2e::cells;
using e2e::DNS;

// The record sets the platform keeps, from BIND's reading: its own SOA and apex NS records
// and the types it does not serve are left out.
std::vector<std::string> platformRecords(const std::string& compiled) {
  std::vector<std::string> kept;
  for (const std::string& r : testsupport::compiledRecords(compiled)) {
    std::istringstream fields(r);
    std::string owner, ttl, type;
    fields >> owner >> ttl >> type;
    if (type == "SOA" || (type == "NS" && owner == "fresh.test.")) continue;
    if (type == "A" || type == "AAAA" || type == "CNAME" || type == "MX" || type == "TXT" ||
        type == "NS" || type == "SRV" || type == "CAA")
      kept.push_back(r);
  }
  return kept;
}

class ZoneFiles : public DNS {
 protected:
  // A whole zone: the SOA and the platform's name servers, then `body`, from line 6 on
  // (line 5 without $TTL).
  std::string zoneText(const std::string& body, bool withTTL = true) const {
    return std::string("$ORIGIN fresh.test.\n") + (withTTL ? "$TTL 300\n" : "") +
           "@ IN SOA ns1.vesk.test. hostmaster.fresh.test. 1 7200 3600 1209600 300\n"
           "@ IN NS ns1.vesk.test.\n@ IN NS ns2.vesk.test.\n" +
           body;
  }

  // The zone as the emulator exports it, after BIND has been shown to load it.
  std::string exported() {
    const std::string path = home + "/export.zone";
    auto r = rz({"dns", "zones", "export", "fresh.test", "-f", path});
    EXPECT_EQ(r.status, 0) << r.err;
    auto loaded = testsupport::checkZone("fresh.test", path);
    EXPECT_EQ(loaded.status, 0) << loaded.out << loaded.err << e2e::slurp(path);
    return path;
  }
};

TEST_F(ZoneFiles, ImportReadsWhatBINDReads) {
  struct Construct {
    const char* what;
    std::string body;
    std::string warning = "";  // one the import shows
    bool withTTL = true;
  };
  const Construct constructs[] = {
      {"TXT of several character-strings",
       "printer TXT \"txtvers=1\" \"rp=printers/lobby\"\nempty TXT \"\"\n"
       "bare TXT unquoted words\n"},
      {"escapes in strings and in names in record data",
       "esc TXT \"a\\\"b\" \"c\\\\d\" \"\\200\" \"h\xc3\xa9llo\"\n"
       "semi TXT \"a;b\" back\\\\slash\nalias CNAME weird\\.dot.test.\n"},
      {"$GENERATE",
       "$GENERATE 1-3 host$ A 192.0.2.$\n$GENERATE 0-4/2 c${10,3,x} CNAME host1\n"
       "$GENERATE 1-2 ${0,3,n}.nib TXT \"n$\"\n$GENERATE 7-8 o${0,4,o} AAAA 2001:db8::$\n"},
      {"$GENERATE: quoted data read again, 32-bit values",
       "$GENERATE 1-2 t$ TXT \"a b\"\n$GENERATE 1-1 q$ TXT \"\\\"x $\\\" y\"\n"
       "$GENERATE 1-2 m$ MX \"10 mail$\"\n$GENERATE 0-1 r${-2000,0,n} A 192.0.2.1\n"
       "$GENERATE 5-5 s${-10,3,d} TXT ${-10,0,x}\n$GENERATE 0-0 top${2147483647} A 192.0.2.2\n"},
      {"relative names, $ORIGIN, omitted owners and parentheses",
       "mail A 192.0.2.25\n@ MX ( 10     ; preference\n       mail )\n"
       "$ORIGIN sub.fresh.test.\nhost A 192.0.2.7\n     AAAA 2001:DB8:0::7\n"
       "_sip._tcp SRV 10 60 5060 host\n@ CAA 0 issue \"ca.test\"\n"
       "long TXT ( \"first\"   ; a comment\n           \"second\" )\nWWW CNAME host\n"},
      {"TTL forms", "a 1h30m A 192.0.2.1\nb 1W IN TXT \"x\"\nc IN 60 TXT \"y\"\nd TXT \"z\"\n"},
      {"no $TTL: the SOA minimum", "www A 192.0.2.1\nlate 60 A 192.0.2.2\nafter A 192.0.2.3\n",
       "line 2: no TTL specified; using SOA MINTTL instead", false},
      {"in TXT, \\# without a length is text", "t TXT \\# hello\nu TXT \\#\n"},
      {"RFC 3597 types, classes and data",
       "g1 TYPE1 \\# 4 C0000204\ng2 CLASS1 A 192.0.2.9\ng3 TXT \\# 6 0568656C6C6F\n"
       "g4 TYPE16 \"typed\"\ng5 TYPE999 \\# 2 ABCD\n",
       "line 10: record type TYPE999 is not supported; skipped"},
  };
  const std::string file = home + "/construct.zone";
  for (const auto& c : constructs) {
    SCOPED_TRACE(c.what);
    e2e::spit(file, zoneText(c.body, c.withTTL));
    auto bind = testsupport::compileZone("fresh.test", file);
    ASSERT_EQ(bind.status, 0) << bind.out << bind.err;
    // Prune: the zone becomes exactly the file.
    auto imported =
        rz({"dns", "zones", "import", "fresh.test", "-f", file, "--force", "--mode", "prune"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    if (!c.warning.empty()) {
      EXPECT_NE(imported.err.find(c.warning), std::string::npos) << imported.err;
    }
    auto back = testsupport::compileZone("fresh.test", exported());
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(platformRecords(back.out), platformRecords(bind.out));
  }
}

TEST_F(ZoneFiles, WhatBINDRefusesIsRefusedNamingTheLine) {
  std::string longName;
  for (char c : {'a', 'b', 'c', 'd'}) longName += std::string(60, c) + ".";
  std::string longTXT = "x TXT";
  for (int i = 0; i < 257; ++i) longTXT += " \"" + std::string(255, 't') + "\"";
  struct Refusal {
    std::string body;
    int line;
    bool bindLoads = false;  // BIND takes it; the API could not address what it stores
  };
  const Refusal refusals[] = {
      {"x A not-an-ip\n", 6},
      {"x MX 10\n", 6},
      {"x AAAA 192.0.2.1\n", 6},
      {"x SRV 1 2 70000 t.test.\n", 6},
      {"ok A 192.0.2.1\n" + std::string(64, 'l') + " TXT \"x\"\n", 7},
      {longName + "fresh.test. TXT \"x\"\n", 6},
      {"x TXT \"" + std::string(256, 't') + "\"\n", 6},
      {"www A 192.0.2.1\nwww CNAME host.test.\n", 7},
      {"c CNAME a.test.\nc CNAME b.test.\n", 7},
      {"@ CNAME a.test.\n", 6},
      {"x A \\# 3 C00002\n", 6},
      {"x CH A 192.0.2.1\n", 6},
      {longTXT + "\n", 6},
      {"$GENERATE 1-1 foo${2147483647} A 192.0.2.1\n", 6},
      {"$GENERATE 1-2 h$ MX 10 mail$\n", 6},
      {"ok A 192.0.2.1\nhost.*.sub TXT \"x\"\n", 7, true},
      {"a\\.b TXT \"x\"\n", 6, true},
      {"sp\\032ace TXT \"x\"\n", 6, true},
  };
  const std::string file = home + "/refused.zone";
  for (const auto& [body, line, bindLoads] : refusals) {
    SCOPED_TRACE(body.substr(0, 80));
    e2e::spit(file, zoneText(body));
    EXPECT_EQ(testsupport::compileZone("fresh.test", file).status == 0, bindLoads);
    auto r = rz({"dns", "zones", "import", "fresh.test", "-f", file, "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.starts_with("\n✗ Import failed: rpc error: code = InvalidArgument desc = "
                          "zone_data: line " +
                          std::to_string(line) + ": "))
        << r.err;
  }
  EXPECT_TRUE(cells(rz({"dns", "records", "list", "fresh.test"}).out).empty());
}

// BIND's verdict on each fixture, the line it names and our words for the fault; where BIND is
// installed, its verdict and line are checked too, so the table cannot drift from it.
TEST_F(ZoneFiles, VerdictsAreBINDs) {
  const std::string soa =
      "@ IN SOA ns1.vesk.test. hostmaster.fresh.test. 1 7200 3600 1209600 300\n"
      "@ IN NS ns1.vesk.test.\n@ IN NS ns2.vesk.test.\n";
  auto badHost = [](const std::string& name, const std::string& type) {
    return "bad name \"" + name + "\" in " + type +
           " record: a host name takes letters, digits and \"-\" inside its labels";
  };
  struct Verdict {
    std::string text;
    int line;              // 0: BIND loads the file
    std::string why = "";  // ours, after "line N: "; for a file that loads, a warning shown
  };
  const Verdict verdicts[] = {
      // Types: unknown or misspelt refused; known but not stored skipped.
      {zoneText("x ANAME foo.test.\n"), 6, "unknown record type \"ANAME\""},
      {zoneText("x NOTATYPE foo\n"), 6, "unknown record type \"NOTATYPE\""},
      {zoneText("x TYPE65536 \\# 0\n"), 6, "unknown record type \"TYPE65536\""},
      {zoneText("x IN -1 foo\n"), 6, "unknown record type \"-1\""},
      {zoneText("x OPT \\# 0\n"), 6, "record type OPT is for queries, not zone data"},
      {zoneText("p PTR host.test.\n"), 0, "line 6: record type PTR is not supported; skipped"},
      // A TTL from nowhere: before the SOA, no $TTL, none of its own.
      {"$ORIGIN fresh.test.\nwww A 192.0.2.1\n" + soa, 2, "no TTL specified; zone rejected"},
      {"$ORIGIN fresh.test.\nwww 60 A 192.0.2.1\n" + soa, 0},
      // The platform keeps its own SOA, so this one's TTL is never stored.
      {"$ORIGIN fresh.test.\n$TTL 300\n@ 999999999 IN SOA ns1.vesk.test. h.test. 1 1 1 1 1\n"
       "@ NS ns1.vesk.test.\nwww A 192.0.2.1\n",
       0},
      // No wildcard delegation.
      {zoneText("*.w NS ns.test.\n"), 6, "*.w.fresh.test: invalid NS owner name (wildcard)"},
      {zoneText("* NS ns.test.\n"), 6, "*.fresh.test: invalid NS owner name (wildcard)"},
      // Host names in NS, MX and SRV data; a CNAME may point anywhere.
      {zoneText("n NS a$b.test.\n"), 6, badHost("a\\$b.test.", "NS")},
      {zoneText("m MX 10 a&b.test.\n"), 6, badHost("a&b.test.", "MX")},
      {zoneText("s SRV 1 2 3 a%b.test.\n"), 6, badHost("a%b.test.", "SRV")},
      {zoneText("m MX 10 _x.test.\n"), 6, badHost("_x.test.", "MX")},
      {zoneText("m MX 10 .\nc CNAME a&b.test.\n"), 0},
      {zoneText("x CAA 0 \"issue\" \"ca.example\"\n"), 6, "invalid CAA tag \"issue\""},
      // Data that cannot stand together: the later line; several faults: the first.
      {zoneText("c CNAME a.test.\nx A 192.0.2.1\nc CNAME b.test.\n"), 8,
       "CNAME c.fresh.test has 2 values; a CNAME has exactly one"},
      {zoneText("c TXT x\nd A 192.0.2.1\nc CNAME a.test.\n"), 8,
       "CNAME c.fresh.test beside other data (TXT)"},
      {zoneText("c CNAME a.test.\nc TXT x\nx A 300.1.1.1\n"), 7, "TXT c.fresh.test beside a CNAME"},
      {zoneText("x A 300.1.1.1\nc CNAME a.test.\nc TXT x\n"), 6,
       "invalid IPv4 address \"300.1.1.1\""},
      {zoneText("c CNAME a.test.\nc CNAME a.test.\n"), 0},
  };
  const std::string file = home + "/verdict.zone";
  const bool bind = testsupport::bindInstalled();
  for (const auto& [text, line, why] : verdicts) {
    SCOPED_TRACE(text);
    e2e::spit(file, text);
    if (bind) {
      auto compiled = testsupport::compileZone("fresh.test", file);
      EXPECT_EQ(compiled.status == 0, line == 0) << compiled.err;
      std::smatch first;
      if (line != 0) {
        EXPECT_TRUE(std::regex_search(compiled.err, first, std::regex(file + ":(\\d+):")) &&
                    first[1] == std::to_string(line))
            << compiled.err;
      }
    }
    auto r = rz({"dns", "zones", "import", "fresh.test", "-f", file, "--dry-run"});
    if (line == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      if (!why.empty()) {
        EXPECT_NE(r.err.find("\n⚠ " + why + "\n"), std::string::npos) << r.err;
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "\n✗ Import failed: rpc error: code = InvalidArgument desc = zone_data: line " +
                    std::to_string(line) + ": " + why + "\n");
    }
  }
}

TEST_F(ZoneFiles, RecordDataIsCheckedPerTypeAndStoredInOneForm) {
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"x.fresh.test", "A", "not-an-ip"},
       "records[0].content: invalid IPv4 address \"not-an-ip\""},
      {{"x.fresh.test", "MX", "10"}, "records[0].content: MX record needs 2 fields, got 1"},
      {{"x.fresh.test", "AAAA", "2001:db8::1", "192.0.2.1"},
       "records[1].content: invalid IPv6 address \"192.0.2.1\""},
      {{"x.fresh.test", "TXT", std::string(256, 'x')},
       "records[0].content: TXT character-string of 256 bytes is longer than 255; write longer "
       "text as several quoted strings"},
      {{"x.fresh.test", "CNAME", "a.test.", "b.test."},
       "CNAME x.fresh.test has 2 values; a CNAME has exactly one"},
      {{"fresh.test", "CNAME", "a.test."},
       "CNAME at the zone apex fresh.test, beside its SOA and NS"},
      {{"www.fresh.test", "CNAME", "a.test."}, "CNAME www.fresh.test beside other data (A)"},
      {{"alias.fresh.test", "TXT", "t"}, "TXT alias.fresh.test beside a CNAME"},
  };
  ASSERT_EQ(rz({"dns", "records", "create", "www.fresh.test", "A", "192.0.2.1"}).status, 0);
  ASSERT_EQ(rz({"dns", "records", "create", "alias.fresh.test", "CNAME", "www.fresh.test"}).status,
            0);
  for (const auto& [args, why] : refused) {
    std::vector<std::string> full = {"dns", "records", "create"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = rz(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ Error creating record set: rpc error: code = InvalidArgument desc = " +
                         why + "\n");
  }

  // Typed as a shell passes it or as a zone file writes it, TXT is stored the one way.
  ASSERT_EQ(rz({"dns", "records", "create", "spf.fresh.test", "TXT", "v=spf1 -all"}).status, 0);
  ASSERT_EQ(rz({"dns", "records", "update", "spf.fresh.test", "TXT", "\"v=spf1 -all\"",
                "\"txtvers=1\" \"rp=printers/lobby\""})
                .status,
            0);
  EXPECT_EQ(cells(rz({"dns", "records", "get", "spf.fresh.test", "TXT"}).out),
            (Rows{{"spf.fresh.test", "TXT", "3600",
                   "\"v=spf1 -all\", \"txtvers=1\" \"rp=printers/lobby\""}}));
  const std::string zone = e2e::slurp(exported());
  EXPECT_NE(zone.find("spf 3600 IN TXT \"v=spf1 -all\"\n"), std::string::npos) << zone;
  EXPECT_NE(zone.find("spf 3600 IN TXT \"txtvers=1\" \"rp=printers/lobby\"\n"), std::string::npos)
      << zone;
  EXPECT_EQ(
      rz({"dns", "zones", "import", "fresh.test", "-f", home + "/export.zone", "--dry-run"}).err,
      "\nℹ No changes.\n");
}

// Past gRPC's default limit of 4 MiB for one message, with room: the answers of 30 000 record
// sets.
TEST_F(ZoneFiles, LargeZonesListAndExportWhole) {
  constexpr int kSets = 30000;
  std::string body;
  for (int i = 0; i < kSets; ++i) {
    const std::string n = std::to_string(i);
    body += "h" + n + " TXT \"a value long enough to make the answers large " + n + "\"\n";
  }
  const std::string file = zoneFile("large.zone", zoneText(body));
  auto imported = rz({"dns", "zones", "import", "fresh.test", "-f", file, "--force"});
  ASSERT_EQ(imported.status, 0) << imported.err;

  auto table = rz({"dns", "records", "list", "fresh.test"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(cells(table.out).size(), static_cast<size_t>(kSets));
  auto json = rz({"dns", "records", "list", "fresh.test", "-o", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), static_cast<size_t>(kSets));

  auto back = testsupport::compileZone("fresh.test", exported());
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(platformRecords(back.out).size(), static_cast<size_t>(kSets));
}

}  // namespace
