// The DNS commands against the emulator: zones, record sets, import and export.
#include "dns.h"

#include <regex>

namespace {

using e2e::cells;
using e2e::DNS;

using Rows = e2e::DNS::Rows;

// DNSSEC is turned on first so that example.com's row differs from the others; the extra argument
// must be ignored, not rejected.
TEST_F(DNS, ZonesListShowsEveryZoneInServiceOrder) {
  ASSERT_EQ(rz({"dns", "zones", "enable-dnssec", "example.com"}).status, 0);
  auto r = rz({"dns", "zones", "list", "ignored-extra-argument"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("┌")) << r.out;
  EXPECT_NE(r.out.find("ID"), std::string::npos);
  auto rows = cells(r.out);
  // Eight zones are listed; only the first three are pinned, in the order the service returns
  // them.
  ASSERT_EQ(rows.size(), 8u) << r.out;
  EXPECT_TRUE(std::regex_match(rows[0][0], std::regex("dnszone-[0-9a-z]{26}"))) << rows[0][0];
  const Rows expected = {{"example.com", "ready", "yes", "yes", "yes"},
                         {"example.co.uk", "ready", "no", "no", "no"},
                         {"alice.github.io", "ready", "no", "no", "no"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    // Column 0 holds a generated ID, so only the cells after it are compared.
    EXPECT_EQ(std::vector<std::string>(rows[i].begin() + 1, rows[i].end()), expected[i]);
  }
}

// The success line with the new ID goes to stderr; stdout carries only the name servers.
TEST_F(DNS, CreateSendsTheNameAsTypedAndProtectionAlwaysPresent) {
  auto created = rz({"dns", "zones", "create", "shop.test"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_TRUE(std::regex_match(
      created.err,
      std::regex("\n✓ Zone shop\\.test created \\(dnszone-[0-9a-z]{26}\\)\\.\n"
                 "\nℹ Apex NS/SOA are already live on vesk\\. Point your registrar nameservers "
                 "to:\n"
                 "\nℹ You can edit records now; they publish to DNS once vesk observes the "
                 "delegation \\(veskctl dns zones verify\\)\\.\n")))
      << created.err;
  // Name servers stand alone on stdout, between blank lines, so redirecting stdout captures just
  // them.
  EXPECT_EQ(created.out, "\n  ns1.vesk.test\n  ns2.vesk.test\n\n");

  auto unprotected = rz({"dns", "zones", "create", "open.test", "--deletion-protection=false"});
  ASSERT_EQ(unprotected.status, 0) << unprotected.err;
  auto sent = requests("CreateZoneRequest");
  ASSERT_EQ(sent.size(), 2u);
  // deletion_protected is sent as true even when no flag is given, so the request never depends on
  // the service's default.
  EXPECT_NE(sent[0].find(R"(name: "shop.test" deletion_protected: true)"), std::string::npos)
      << sent[0];
  EXPECT_NE(sent[1].find(R"(name: "open.test" deletion_protected: false)"), std::string::npos)
      << sent[1];

  // Capitals and a trailing dot travel unchanged; the service's refusal is shown.
  auto typed = rz({"dns", "zones", "create", "Shop.Example."});
  EXPECT_EQ(typed.status, 1);
  EXPECT_TRUE(typed.err.starts_with(
      "\n✗ Error creating zone: rpc error: code = InvalidArgument desc = validation error:\n"))
      << typed.err;
  EXPECT_NE(lastRequest("CreateZoneRequest").find(R"(name: "Shop.Example.")"), std::string::npos);

  auto duplicate = rz({"dns", "zones", "create", "example.com"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_EQ(duplicate.err,
            "\n✗ Error creating zone: rpc error: code = AlreadyExists desc = zone "
            "example.com already exists\n");
}

// The lookup sends the name unchanged, and both a validation failure and a missing zone are
// reported under the same "No zone" head.
TEST_F(DNS, ZoneNamesAreLookedUpExactlyAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"Example.COM.", "InvalidArgument desc = validation error:\n"},
      {"missing.test", "NotFound desc = zone missing.test not found\n"},
  };
  for (const auto& [typed, cause] : cases) {
    auto r = rz({"dns", "zones", "delete", typed});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string head =
        "\n✗ No zone \"" + std::string(typed) + "\" in this project: rpc error: code = ";
    EXPECT_TRUE(r.err.starts_with(head + cause)) << r.err;
    EXPECT_NE(lastRequest("GetZoneByNameRequest").find("name: \"" + std::string(typed) + "\""),
              std::string::npos);
  }
  // A failed lookup stops the command before any delete is sent.
  EXPECT_TRUE(requests("DeleteZoneRequest").empty());
}

// Deleting a protected zone fails with FailedPrecondition, and the hint names the unprotect
// command.
TEST_F(DNS, ProtectionDecidesWhetherDeleteSucceeds) {
  auto refused = rz({"dns", "zones", "delete", "example.com"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "\n✗ Error deleting zone: rpc error: code = FailedPrecondition desc = "
            "zone example.com is protected from deletion\n"
            "\nℹ Zones are protected from deletion unless created with "
            "--deletion-protection=false. To delete this one, first run: rizevev dns zones "
            "unprotect example.com\n");

  auto unprotect = rz({"dns", "zones", "unprotect", "example.com"});
  ASSERT_EQ(unprotect.status, 0) << unprotect.err;
  EXPECT_EQ(unprotect.err, "\n✓ Zone deletion protection removed.\n");
  auto protect = rz({"dns", "zones", "protect", "example.com"});
  EXPECT_EQ(protect.err, "\n✓ Zone protected from deletion.\n");
  auto again = rz({"dns", "zones", "protect", "example.com"});  // already protected: sent anyway
  EXPECT_EQ(again.err, "\n✓ Zone protected from deletion.\n");
  auto updates = requests("UpdateZoneRequest");
  // Three updates: unprotect, protect, protect again; the second unprotect below comes after this
  // count.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(updates[0].ends_with("deletion_protected: false")) << updates[0];
  EXPECT_TRUE(updates[2].ends_with("deletion_protected: true")) << updates[2];
  // Each protection change sends only deletion_protected, so the DNSSEC setting stays as it is.
  for (const auto& u : updates) EXPECT_EQ(u.find("dnssec_enabled"), std::string::npos) << u;

  ASSERT_EQ(rz({"dns", "zones", "unprotect", "example.com"}).status, 0);
  // Once the zone is unprotected, delete runs at once with no confirmation and prints nothing on
  // stdout.
  auto deleted = rz({"dns", "zones", "delete", "example.com"});  // no question asked
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "\n✓ Zone deleted successfully.\n");
  EXPECT_EQ(deleted.out, "");
}

TEST_F(DNS, VerifyShowsTheVerdictAndNameServers) {
  // The first call returns "not verified", and the second call on the same zone returns
  // "verified"; stdout carries the name-server lists while the verdict and advice go to stderr.
  auto pending = rz({"dns", "zones", "verify", "fresh.test"});
  ASSERT_EQ(pending.status, 0) << pending.err;
  EXPECT_EQ(pending.err,
            "\n⚠ Zone fresh.test is not verified.\n"
            "\nℹ Point your domain's registrar nameservers to:\n");
  EXPECT_EQ(pending.out,
            "Current nameservers:\n  ns1.registrar-parking.test\n  ns2.registrar-parking.test\n"
            "  ns1.vesk.test\n  ns2.vesk.test\n");

  auto verified = rz({"dns", "zones", "verify", "fresh.test"});  // the delegation is seen now
  EXPECT_EQ(verified.err, "\n✓ Zone fresh.test is verified.\n");
  EXPECT_EQ(verified.out, "  ns1.vesk.test\n  ns2.vesk.test\n");

  // One trailing dot is removed, a second stays; no dot, nothing removed; none at all.
  EXPECT_EQ(rz({"dns", "zones", "verify", "dots.test"}).out,
            "  ns1.dots.test\n  ns2.dots.test.\n  ns3.dots.test\n");
  // With no name servers at all, a "(none)" line is printed rather than an empty list.
  EXPECT_EQ(rz({"dns", "zones", "verify", "bare.test"}).out, "  (none)\n");
}

TEST_F(DNS, DNSSECPrintsTheDSRecordsToPublish) {
  auto enabled = rz({"dns", "zones", "enable-dnssec", "example.com"});
  ASSERT_EQ(enabled.status, 0) << enabled.err;
  EXPECT_EQ(enabled.err,
            "\n✓ DNSSEC enabled on zone.\n\nℹ Publish these DS records at your registrar:\n");
  // The DS line is in zone-file form; the regex fixes the owner, TTL, class and two numeric
  // fields, and expects a 64-hex-digit digest.
  EXPECT_TRUE(std::regex_match(
      enabled.out, std::regex("\n  example\\.com\\. 3600 IN DS \\d+ 13 2 [0-9A-F]{64}\n")))
      << enabled.out;

  auto withoutDS = rz({"dns", "zones", "enable-dnssec", "nods.test"});
  // A zone whose response carries no DS records prints the success line only, with nothing on
  // stdout.
  EXPECT_EQ(withoutDS.err, "\n✓ DNSSEC enabled on zone.\n");
  EXPECT_EQ(withoutDS.out, "");

  auto disabled = rz({"dns", "zones", "disable-dnssec", "example.com"});
  EXPECT_EQ(disabled.err, "\n✓ DNSSEC disabled on zone.\n");
  EXPECT_EQ(disabled.out, "");
  auto updates = requests("UpdateZoneRequest");
  // Three updates: enabling example.com, enabling nods.test, then disabling example.com.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(updates[0].ends_with("dnssec_enabled: true")) << updates[0];
  EXPECT_TRUE(updates[2].ends_with("dnssec_enabled: false")) << updates[2];
  // DNSSEC changes send only dnssec_enabled, so deletion protection stays as it is.
  for (const auto& u : updates) EXPECT_EQ(u.find("deletion_protected"), std::string::npos) << u;
}

TEST_F(DNS, RecordsListAndGetShowRecordSets) {
  auto listed = rz({"dns", "records", "list", "example.com"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  // A set's values are joined with ", ", and a disabled value is marked after it.
  EXPECT_EQ(cells(listed.out), (Rows{{"www.example.com", "A", "300", "192.0.2.10, 192.0.2.11"},
                                     {"example.com", "TXT", "600", "\"v=spf1 -all\" (disabled)"}}));

  auto empty = rz({"dns", "records", "list", "fresh.test"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("Name"), std::string::npos);
  // An empty zone still prints the table header, but no data rows.
  EXPECT_TRUE(cells(empty.out).empty());

  // The zone's own name: a record name is not derived to its zone here.
  auto byRecord = rz({"dns", "records", "list", "www.example.com"});
  EXPECT_EQ(byRecord.status, 1);
  EXPECT_TRUE(byRecord.err.starts_with(
      "\n✗ No zone \"www.example.com\" in this project: rpc error: code = NotFound"))
      << byRecord.err;

  // The type may be typed in lowercase; it is shown in uppercase.
  auto got = rz({"dns", "records", "get", "www.example.com", "a"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(cells(got.out), (Rows{{"www.example.com", "A", "300", "192.0.2.10, 192.0.2.11"}}));
}

// The zone looked up is the registrable domain under the public suffix rules, not simply the last
// two labels of the name.
TEST_F(DNS, RecordNamesLeadToTheirRegistrableDomain) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.shop.example.co.uk", "example.co.uk"},  // two-label public suffix
      {"www.alice.github.io", "alice.github.io"},   // private-section suffix
      {"*.example.com", "example.com"},             // wildcard label
      {"_dmarc.example.com", "example.com"},        // underscore label
  };
  for (const auto& [name, zone] : cases) {
    auto r = rz({"dns", "records", "create", name, "txt", "hello world", "--ttl", "120"});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.err, "\n✓ Record set " + std::string(name) + " TXT created.\n");
    EXPECT_TRUE(
        lastRequest("GetZoneByNameRequest").ends_with("name: \"" + std::string(zone) + "\""))
        << lastRequest("GetZoneByNameRequest");
    // The request carries the name as typed, the type in uppercase, the TTL from --ttl, and the
    // single value as one record.
    EXPECT_NE(lastRequest("CreateRecordSetRequest")
                  .find("name: \"" + std::string(name) +
                        R"(" type: "TXT" ttl: 120 records { content: "hello world" })"),
              std::string::npos)
        << lastRequest("CreateRecordSetRequest");
  }
}

TEST_F(DNS, RecordNameIsSentAsTypedWhileTheZoneIsNormalised) {
  // The zone lookup uses the lowercase form without the trailing dot, while the record set keeps
  // the name exactly as typed, which the service then rejects.
  auto r = rz({"dns", "records", "create", "App.Example.COM.", "a", "192.0.2.20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("\n✗ Error creating record set: rpc error: code = "
                        "InvalidArgument desc = validation error:\n"))
      << r.err;
  EXPECT_TRUE(onlyRequest("GetZoneByNameRequest").ends_with(R"(name: "example.com")"));
  EXPECT_NE(onlyRequest("CreateRecordSetRequest").find(R"(name: "App.Example.COM." type: "A")"),
            std::string::npos);

  // Inside a delegated sub-zone the registrable domain's zone is still the one looked for.
  auto sub = rz({"dns", "records", "get", "www.sub.example.org", "A"});
  EXPECT_EQ(sub.status, 1);
  EXPECT_EQ(sub.err,
            "\n✗ No zone \"example.org\" in this project: rpc error: code = NotFound "
            "desc = zone example.org not found\n");
}

TEST_F(DNS, NamesWithoutRegistrableDomainFailBeforeAnyCall) {
  // A bare public suffix, a leading dot, two trailing dots and an empty inner label all have no
  // registrable domain.
  for (const char* name : {"co.uk", ".example.com", "example.com..", "a..example.com"}) {
    auto r = rz({"dns", "records", "delete", name, "A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ \"" + std::string(name) + "\" is not within a registrable domain\n");
  }
  // An empty request log shows that none of these names caused any call to the service.
  EXPECT_EQ(e2e::slurp(requestLog()), "");
}

TEST_F(DNS, CreateUpdateDeleteLifecycle) {
  // --disabled applies to each value, as the get below shows, with each value marked in its own
  // cell.
  auto created = rz({"dns", "records", "create", "app.example.com", "a", "192.0.2.20", "192.0.2.21",
                     "--ttl", "300", "--disabled"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "\n✓ Record set app.example.com A created.\n");
  EXPECT_EQ(
      cells(rz({"dns", "records", "get", "app.example.com", "A"}).out),
      (Rows{{"app.example.com", "A", "300", "192.0.2.20 (disabled), 192.0.2.21 (disabled)"}}));

  // Without --ttl the update sends 0 and the service applies its default.
  auto updated = rz({"dns", "records", "update", "app.example.com", "A", "192.0.2.30"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err, "\n✓ Record set app.example.com A updated.\n");
  // Exactly one update has been sent so far, and it has no ttl field.
  EXPECT_EQ(onlyRequest("UpdateRecordSetRequest").find("ttl"), std::string::npos);
  EXPECT_EQ(cells(rz({"dns", "records", "get", "app.example.com", "A"}).out),
            (Rows{{"app.example.com", "A", "3600", "192.0.2.30"}}));

  auto deleted = rz({"dns", "records", "delete", "app.example.com", "A"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.err, "\n✓ Record set deleted successfully.\n");

  // After the delete, each command fails with NotFound under its own context.
  const std::pair<std::vector<std::string>, std::string> failures[] = {
      {{"delete", "app.example.com", "A"}, "Error deleting record set"},
      {{"get", "app.example.com", "A"}, "Error fetching record set"},
      {{"update", "app.example.com", "A", "192.0.2.1"}, "Error updating record set"},
  };
  for (const auto& [args, context] : failures) {
    std::vector<std::string> full = {"dns", "records"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = rz(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n✗ " + context +
                         ": rpc error: code = NotFound desc = record set app.example.com A not "
                         "found\n");
  }
}

}  // namespace
