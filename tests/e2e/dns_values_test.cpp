// Record sets changed one value at a time, as ACME DNS-01 hooks do, and record commands in zones
// named with --zone.
#include <algorithm>
#include <future>

#include "dns.h"

namespace {

using e2e::cells;
using e2e::DNS;
using e2e::table;
using Rows = e2e::DNS::Rows;

// Tests the dns records add-value and remove-value commands as ACME hooks run them, and record
// commands given --zone. The Values fixture adds atOnce, which starts one rz run per value at the
// same time so that many calls race on one record set. The first test checks that twenty racing
// adds all survive, that a repeated add or remove changes nothing, and that exactly one racing
// removal deletes the set. The others check that output shows the set after the change, that a
// no-op differs from a refusal, and which zone lookup --zone causes. kHeaders is the header row of
// expected tables.
const visual::Row kHeaders = {"Name", "Type", "TTL", "Values"};

class Values : public DNS {
 protected:
  // Runs `args` with each of `values` appended, all at once; the results in the values' order.
  std::vector<testsupport::RunResult> atOnce(const std::vector<std::string>& args,
                                             const std::vector<std::string>& values) const {
    std::vector<std::future<testsupport::RunResult>> running;
    for (const auto& value : values) {
      auto full = args;
      full.push_back(value);
      // std::launch::async gives each run its own thread, so the runs truly overlap. `full` is
      // captured by value because it is rebuilt on each pass of the loop.
      running.push_back(std::async(std::launch::async, [this, full] { return rz(full); }));
    }
    std::vector<testsupport::RunResult> results;
    // get() waits on the futures in launch order, so results[i] belongs to values[i] whatever
    // order the runs finish in.
    for (auto& r : running) results.push_back(r.get());
    return results;
  }
};

TEST_F(Values, ConcurrentHooksKeepEveryValueAndRunningTwiceChangesNothing) {
  // lego hands the name with its final dot.
  const std::string name = "_acme-challenge.example.com.";
  std::vector<std::string> tokens;
  for (int i = 0; i < 20; ++i) tokens.push_back("token-" + std::to_string(i));

  for (const auto& r : atOnce({"dns", "records", "add-value", name, "TXT"}, tokens)) {
    EXPECT_EQ(r.status, 0) << r.err;
    // The message prints the name without its final dot, though the name was passed with one.
    EXPECT_EQ(r.err, "\n✓ Value added to record set _acme-challenge.example.com TXT.\n");
    EXPECT_EQ(cells(r.out).size(), 1u) << r.out;
  }
  auto got = rz({"dns", "records", "get", name, "TXT", "-o", "json"});
  ASSERT_EQ(got.status, 0) << got.err;
  const auto set = nlohmann::json::parse(got.out);
  std::vector<std::string> stored;
  for (const auto& v : set.at("records")) stored.push_back(v.at("content"));
  std::vector<std::string> expected;
  // Stored TXT content comes back in quotes, so the tokens are wrapped to match. Both lists are
  // sorted because racing adds store values in no fixed order.
  for (const auto& t : tokens) expected.push_back("\"" + t + "\"");
  std::ranges::sort(stored);
  std::ranges::sort(expected);
  EXPECT_EQ(stored, expected);

  // Again: nothing changes, status 0, and the set is shown as it is.
  auto again = rz({"dns", "records", "add-value", name, "txt", "token-3"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err,
            "\nℹ Record set _acme-challenge.example.com TXT already holds this value; nothing "
            "changed.\n");
  // On a no-op, stdout is exactly what get prints for the set.
  EXPECT_EQ(again.out, rz({"dns", "records", "get", name, "TXT"}).out);

  auto removed = atOnce({"dns", "records", "remove-value", name, "TXT"}, tokens);
  int deletions = 0;
  for (const auto& r : removed) {
    EXPECT_EQ(r.status, 0) << r.err;
    // Of the twenty racing removals, only the one that takes the last value deletes the set. Its
    // table shows the row with an empty Values cell; every other removal reports a plain removal.
    if (r.err ==
        "\n✓ Value removed; record set _acme-challenge.example.com TXT had no other value and is "
        "deleted.\n") {
      ++deletions;
      EXPECT_EQ(r.out, table(kHeaders, {{"_acme-challenge.example.com", "TXT", "3600", ""}}));
    } else {
      EXPECT_EQ(r.err, "\n✓ Value removed from record set _acme-challenge.example.com TXT.\n");
    }
  }
  EXPECT_EQ(deletions, 1);
  auto gone = rz({"dns", "records", "get", name, "TXT"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.starts_with("\n✗ Error fetching record set: rpc error: code = NotFound"))
      << gone.err;

  auto twice = rz({"dns", "records", "remove-value", name, "TXT", "token-3"});
  EXPECT_EQ(twice.status, 0) << twice.err;
  // Once the set is gone, a second removal still exits 0 and prints nothing on stdout. This
  // message echoes the name with its final dot.
  EXPECT_EQ(twice.err, "\nℹ No record set _acme-challenge.example.com. TXT; nothing changed.\n");
  EXPECT_EQ(twice.out, "");
}

TEST_F(Values, OutputIsTheSetAfterTheChange) {
  // Written as for create: a TXT value in quotes is zone-file text, so it matches the bare one.
  auto added = rz({"dns", "records", "add-value", "www.example.com", "A", "192.0.2.12", "--ttl",
                   "120", "-o", "json"});
  ASSERT_EQ(added.status, 0) << added.err;
  const auto set = nlohmann::json::parse(added.out);
  EXPECT_EQ(set.at("ttl"), 120);
  EXPECT_EQ(set.at("records").size(), 3u);
  // The --ttl value travels in the same request as the value itself.
  EXPECT_NE(
      lastRequest("AddRecordSetValueRequest")
          .find(R"(name: "www.example.com" type: "A" ttl: 120 value { content: "192.0.2.12" })"),
      std::string::npos)
      << lastRequest("AddRecordSetValueRequest");

  ASSERT_EQ(rz({"dns", "records", "add-value", "note.example.com", "TXT", "a b"}).status, 0);
  // "\"a b\"" is zone-file text for the bare value a b, so it counts as a duplicate of it.
  auto quoted = rz({"dns", "records", "add-value", "note.example.com", "TXT", "\"a b\""});
  EXPECT_EQ(quoted.err,
            "\nℹ Record set note.example.com TXT already holds this value; nothing changed.\n");

  // Removing a value the set lacks exits 0 and shows the set unchanged, with all three addresses.
  auto absent = rz({"dns", "records", "remove-value", "www.example.com", "A", "192.0.2.99"});
  EXPECT_EQ(absent.status, 0) << absent.err;
  EXPECT_EQ(absent.err,
            "\nℹ Record set www.example.com A does not hold this value; nothing changed.\n");
  EXPECT_EQ(
      absent.out,
      table(kHeaders, {{"www.example.com", "A", "120", "192.0.2.10, 192.0.2.11, 192.0.2.12"}}));

  auto removed = rz({"dns", "records", "remove-value", "www.example.com", "A", "192.0.2.10"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.err, "\n✓ Value removed from record set www.example.com A.\n");
  EXPECT_EQ(removed.out,
            table(kHeaders, {{"www.example.com", "A", "120", "192.0.2.11, 192.0.2.12"}}));

  // What the service refuses is a failure, not a no-op.
  auto refused = rz({"dns", "records", "add-value", "www.example.com", "A", "not-an-ip"});
  // A value the service rejects exits 1 with nothing on stdout, unlike the no-ops above.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "\n✗ Error adding value: rpc error: code = InvalidArgument desc = value.content: "
            "invalid IPv4 address \"not-an-ip\"\n");
  EXPECT_EQ(refused.out, "");
}

TEST_F(Values, ZoneFlagNamesZonesBelowTheRegistrableDomain) {
  ASSERT_EQ(rz({"dns", "zones", "create", "2.0.192.in-addr.arpa"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    // Kept after the comment: the error and status tell a name outside the zone from a zone the
    // project lacks.
    std::string zoneLookedUp;  // empty: no call at all
    std::string err;
    int status = 0;
  };
  const Case cases[] = {
      {{"create", "www.sub.example.org", "A", "192.0.2.1", "--zone", "sub.example.org"},
       "sub.example.org",
       "\n✓ Record set www.sub.example.org A created.\n"},
      {{"add-value", "sub.example.org.", "TXT", "apex", "--zone", "sub.example.org"},
       "sub.example.org",
       "\n✓ Value added to record set sub.example.org TXT.\n"},
      {{"add-value", "10.2.0.192.in-addr.arpa", "CNAME", "10.0-63.2.0.192.in-addr.arpa.", "--zone",
        "2.0.192.in-addr.arpa"},
       "2.0.192.in-addr.arpa",
       "\n✓ Value added to record set 10.2.0.192.in-addr.arpa CNAME.\n"},
      {{"delete", "www.example.com", "A", "--zone", "sub.example.org"},
       "",
       "\n✗ \"www.example.com\" is not within the zone \"sub.example.org\"\n",
       1},
      // A name that merely ends in the zone's letters is not in it.
      {{"get", "xsub.example.org", "A", "--zone", "sub.example.org"},
       "",
       "\n✗ \"xsub.example.org\" is not within the zone \"sub.example.org\"\n",
       1},
      {{"remove-value", "www.dev.example.com", "A", "192.0.2.1", "--zone", "dev.example.com"},
       "dev.example.com",
       "\n✗ No zone \"dev.example.com\" in this project: rpc error: code = NotFound desc = zone "
       "dev.example.com not found\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Truncating the request log makes each case see only its own requests.
    std::ofstream(requestLog(), std::ios::trunc);
    std::vector<std::string> full = {"dns", "records"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    auto r = rz(full);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A name outside the --zone zone is rejected before any request is sent. This includes
    // xsub.example.org, which only ends in the zone's letters.
    if (c.zoneLookedUp.empty()) {
      EXPECT_EQ(e2e::slurp(requestLog()), "");
    } else {
      // Otherwise exactly one zone lookup is made, and it is for the --zone name.
      EXPECT_TRUE(
          onlyRequest("GetZoneByNameRequest").ends_with("name: \"" + c.zoneLookedUp + "\""));
    }
  }
  // Both records made in sub.example.org are listed under that zone, including the apex TXT, which
  // is stored in quotes.
  EXPECT_EQ(cells(rz({"dns", "records", "list", "sub.example.org"}).out),
            (Rows{{"www.sub.example.org", "A", "3600", "192.0.2.1"},
                  {"sub.example.org", "TXT", "3600", "\"apex\""}}));
  EXPECT_EQ(cells(rz({"dns", "records", "get", "10.2.0.192.in-addr.arpa", "CNAME", "--zone",
                      "2.0.192.in-addr.arpa"})
                      .out),
            (Rows{{"10.2.0.192.in-addr.arpa", "CNAME", "3600", "10.0-63.2.0.192.in-addr.arpa."}}));
}

}  // namespace
