// Zone-file import (plan, confirmation, dry run, force) and export.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <tuple>

#include "dns.h"
#include "support/bind.h"

namespace {

using e2e::cells;
using e2e::DNS;
using Rows = e2e::DNS::Rows;

// One new record set; www is already there with these values.
const char* const kZoneText =
    "$ORIGIN example.com.\n$TTL 300\nnew IN A 192.0.2.50\nwww IN A 192.0.2.10\n";
// The plan table that merging kZoneText should produce, as cells() splits it: an action mark ("+"
// for an added set), then name, type, TTL and values; "~" and "-" appear below for changed and
// deleted sets.
const Rows kPlan = {{"+", "new.example.com", "A", "300", "192.0.2.50"}};
// Exact prompt text written to stderr before the answer is read; the tests join it with the
// outcome message to match the whole of stderr.
const char* const kPrompt = "\n? Apply these changes? [Y/n]: ";

class Import : public DNS {
 protected:
  // new.example.com A exists only in kZoneText, so a successful `records get` for it shows that an
  // import was carried out rather than only planned.
  bool applied() { return rz({"dns", "records", "get", "new.example.com", "A"}).status == 0; }
  // A count of zero shows that the command stopped before it ever sent an import to the service.
  size_t importCalls() const { return requests("ImportZoneRequest").size(); }
};

// --dry-run wins over --force: the plan is printed on stdout, no success message appears, and
// nothing is written.
TEST_F(Import, DryRunShowsThePlanOnly) {
  // With --force as well, and with the zone text on standard input.
  auto r = rz({"dns", "zones", "import", "example.com", "--dry-run", "--force"}, kZoneText);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cells(r.out), kPlan);
  EXPECT_EQ(r.err, "");
  // No --mode was given, so merge must be the mode sent, alongside the dry-run flag.
  EXPECT_NE(onlyRequest("ImportZoneRequest").find("dry_run: true mode: IMPORT_MODE_MERGE"),
            std::string::npos);
  EXPECT_FALSE(applied());
}

// --force skips the question; the mode " Replace " is accepted with its spaces and capital letter,
// so the mode is trimmed and compared without regard to case.
TEST_F(Import, ForceAppliesWithoutAsking) {
  const std::string file = zoneFile("z.zone", kZoneText);
  auto r =
      rz({"dns", "zones", "import", "example.com", "-f", file, "--force", "--mode", " Replace "});
  ASSERT_EQ(r.status, 0) << r.err;
  // Replace makes the file's record sets exact: www loses its second value.
  Rows plan = kPlan;
  plan.push_back({"~", "www.example.com", "A", "300", "192.0.2.10"});
  EXPECT_EQ(cells(r.out), plan);
  EXPECT_EQ(r.err, "\n✓ Zone imported.\n");
  const std::string sent = onlyRequest("ImportZoneRequest");
  // The request's text form shows zone_data with its newlines escaped, so the file bytes are sent
  // as read.
  EXPECT_NE(sent.find("zone_data: \"$ORIGIN example.com.\\n$TTL 300\\nnew IN A"), std::string::npos)
      << sent;
  // This check relies on mode being the last field printed.
  EXPECT_TRUE(sent.ends_with("mode: IMPORT_MODE_REPLACE")) << sent;  // dry_run absent: false
  EXPECT_TRUE(applied());
}

// The dry run here gives the reference table and is the first of the import requests counted
// below.
TEST_F(Import, ConfirmationDecides) {
  const std::string file = zoneFile("z.zone", kZoneText);
  const std::string table =
      rz({"dns", "zones", "import", "example.com", "-f", file, "--dry-run"}).out;
  // No, end of input: the preview only.
  for (std::optional<std::string> answer :
       {std::optional<std::string>("n\n"), std::optional<std::string>()}) {
    // The zone comes from a file, so stdin is free for the answer; both a "n" and no input at all
    // must abort after the preview.
    auto r = rz({"dns", "zones", "import", "example.com", "--file", file}, answer);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, std::string(kPrompt) + "\nℹ Aborted.\n");
    EXPECT_FALSE(applied());
  }
  // Yes: the preview, then the applied import's table.
  auto yes = rz({"dns", "zones", "import", "example.com", "--file", file}, "y\n");
  ASSERT_EQ(yes.status, 0) << yes.err;
  // Stdout holds the preview table followed by the table returned by the applied import, and both
  // are identical.
  EXPECT_EQ(yes.out, table + table);
  EXPECT_EQ(yes.err, std::string(kPrompt) + "\n✓ Zone imported.\n");
  auto calls = requests("ImportZoneRequest");
  // Five imports: the reference dry run, one preview each for "n" and for no input, then for "y" a
  // preview (index 3) and the real import (index 4).
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_NE(calls[3].find("dry_run: true"), std::string::npos);
  // The applied import leaves dry_run out of the request entirely rather than sending it as false.
  EXPECT_EQ(calls[4].find("dry_run"), std::string::npos);
  EXPECT_TRUE(applied());
}

// Zone text on stdin leaves no way to read an answer, so without --force the command refuses
// before sending any import.
TEST_F(Import, StandardInputNeedsForce) {
  auto piped = rz({"dns", "zones", "import", "example.com"}, kZoneText);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "\n✗ Reading from stdin requires --force (cannot prompt). Use --dry-run "
            "to preview.\n");
  EXPECT_EQ(importCalls(), 0u);

  // "-" as the file name also means stdin, and with --force it applies the plan.
  auto dash = rz({"dns", "zones", "import", "example.com", "--file", "-", "--force"}, kZoneText);
  ASSERT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(cells(dash.out), kPlan);
  EXPECT_TRUE(applied());
}

TEST_F(Import, NoFileOnACharacterDeviceIsRefusedBeforeReading) {
  // Both runs below must give this same message, whether stdin is /dev/null or a terminal.
  const char* const message = "\n✗ Provide a zone file with --file, or pipe one on stdin.\n";
  auto devNull = rz({"dns", "zones", "import", "example.com", "--dry-run"});
  EXPECT_EQ(devNull.status, 1);
  EXPECT_EQ(devNull.err, message);

  testsupport::RunOptions options;
  options.args = {"dns", "zones", "import", "example.com", "--dry-run"};
  options.env = env;
  // stdin alone is a pseudo-terminal, while stdout and stderr stay pipes, so the captured output
  // can still be compared.
  testsupport::PtySession terminal(
      testsupport::binaryPath("rizevev"), options,
      {.stdinOnPty = true, .stdoutOnPty = false, .stderrOnPty = false});
  // If the command tried to read the terminal, this wait would block, because nothing is ever
  // typed.
  auto r = terminal.wait();  // nothing typed: it must not wait for input
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(importCalls(), 0u);
}

// Each case passes the checks before the one it trips: the zone lookup comes first, then the mode,
// then reading the file. None of them sends an import.
TEST_F(Import, ChecksRunInOrder) {
  const std::string missing = home + "/missing.zone";
  // A missing zone before a bad mode, a bad mode before reading the file.
  auto noZone = rz({"dns", "zones", "import", "missing.test", "--mode", "upsert", "-f", missing});
  EXPECT_EQ(noZone.err,
            "\n✗ No zone \"missing.test\" in this project: rpc error: code = "
            "NotFound desc = zone missing.test not found\n");
  // The mode is quoted back exactly as typed; upsert is not one of the three modes, whatever the
  // spacing.
  auto badMode = rz({"dns", "zones", "import", "example.com", "--mode", " Upsert", "-f", missing});
  EXPECT_EQ(badMode.status, 1);
  EXPECT_EQ(badMode.err, "\n✗ invalid mode \" Upsert\": must be merge, replace or prune\n");
  auto unreadable = rz({"dns", "zones", "import", "example.com", "-f", missing});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err,
            "\n✗ Cannot read " + missing + ": open " + missing + ": no such file or directory\n");
  EXPECT_EQ(importCalls(), 0u);
}

TEST_F(Import, UnchangedPlanSaysNoChangesThenWarnings) {
  const std::string file = zoneFile(
      "same.zone", "$ORIGIN example.com.\nwww 300 IN A 192.0.2.11\nother.test. IN A 192.0.2.1\n");
  auto r = rz({"dns", "zones", "import", "example.com", "-f", file, "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no changes, stdout is empty: "No changes." goes to stderr, ahead of any warnings.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("\nℹ No changes.\n\n⚠ ")) << r.err;
  EXPECT_NE(r.err.find("other.test is outside the zone example.com; skipped\n"), std::string::npos)
      << r.err;
}

// A protocol-buffer string must be UTF-8: other bytes travel as the escapes BIND writes for
// them, which read back as the same bytes.
TEST_F(Import, ZoneTextThatIsNotUTF8IsSentAsEscapes) {
  // Each case holds the zone text, the line the warning must name, and the TXT value expected in
  // the plan cell.
  const std::tuple<std::string, int, std::string> cases[] = {
      {"$ORIGIN example.com.\n$TTL 300\nnew IN TXT \"\xff\xfe\"\n", 3, "\"\\255\\254\""},
      // Latin-1 in a comment, after valid UTF-8; a sequence cut short.
      {"$ORIGIN example.com.\n$TTL 300\nnew IN TXT \"h\xc3\xa9\"\n; caf\xe9\n", 4, "\"h\xc3\xa9\""},
      {"$TTL 300\nnew IN TXT \"\xe2\x82\"\n", 2, "\"\\226\\130\""},
  };
  // Each case is a dry run, so a warning on stderr and the plan on stdout are all that is checked.
  for (const auto& [text, line, stored] : cases) {
    auto r = rz(
        {"dns", "zones", "import", "example.com", "-f", zoneFile("bad.zone", text), "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "\n⚠ line " + std::to_string(line) +
                         ": bytes that are not UTF-8 are sent as \\DDD escapes, which stand for "
                         "the same bytes\n");
    EXPECT_EQ(cells(r.out), (Rows{{"+", "new.example.com", "TXT", "300", stored}}));
  }

  // $INCLUDE reaches the service, which rejects the zone text as InvalidArgument; the error comes
  // from the import call itself.
  auto refused = rz({"dns", "zones", "import", "example.com", "--force", "-f",
                     zoneFile("inc.zone", "$INCLUDE other.zone\n")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(
      refused.err.starts_with("\n✗ Import failed: rpc error: code = InvalidArgument desc = "))
      << refused.err;
}

// Prune removes every record set that the file does not list; here every line is skipped, so both
// existing sets would be deleted.
TEST_F(Import, APlanThatEmptiesTheZoneIsCalledOutBeforeTheQuestion) {
  // The wrong zone's file: every record is skipped, so prune would delete everything.
  const std::string wrong =
      zoneFile("wrong.zone", "$ORIGIN example.org.\n$TTL 300\nwww IN A 192.0.2.10\n");
  auto r = rz({"dns", "zones", "import", "example.com", "-f", wrong, "--mode", "prune"}, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Deleted rows show each existing set whole, with all of its values and its disabled mark.
  EXPECT_EQ(cells(r.out), (Rows{{"-", "www.example.com", "A", "300", "192.0.2.10, 192.0.2.11"},
                                {"-", "example.com", "TXT", "600", "\"v=spf1 -all\" (disabled)"}}));
  // The skip warning comes first, then the empty-zone warning, then the question, so the danger is
  // stated before the answer is read.
  EXPECT_EQ(r.err,
            "\n⚠ line 3: www.example.org is outside the zone example.com; skipped\n"
            "\n⚠ This import deletes every record set of example.com and adds none: only the apex "
            "SOA and NS records would remain.\n" +
                std::string(kPrompt) + "\nℹ Aborted.\n");

  // A plan that keeps or adds something asks as before.
  const std::string keeps =
      zoneFile("keeps.zone", "$ORIGIN example.com.\n$TTL 300\nnew IN A 192.0.2.50\n");
  // Prune still deletes www and the TXT set here, but because it adds new, only the question is
  // shown.
  auto kept = rz({"dns", "zones", "import", "example.com", "-f", keeps, "--mode", "prune"}, "n\n");
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err, std::string(kPrompt) + "\nℹ Aborted.\n");
}

TEST_F(Import, ReadsAFifo) {
  const std::string fifo = home + "/zone.fifo";
  // A FIFO is not a regular file, so this checks that the zone file is read as a stream until the
  // writer closes it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening the write end blocks until a reader opens the FIFO, so the writer must run on its own
  // thread while rz reads.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kZoneText, strlen(kZoneText)), static_cast<ssize_t>(strlen(kZoneText)));
    close(fd);
  });
  auto r = rz({"dns", "zones", "import", "example.com", "-f", fifo, "--dry-run"});
  // Join only after rz returns; the writer's open returns only once rz has opened the FIFO for
  // reading.
  writer.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cells(r.out), kPlan);
}

TEST_F(Import, ExportWritesTheZoneUnchanged) {
  auto out = rz({"dns", "zones", "export", "example.com"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_NE(out.out.find("www"), std::string::npos);
  // With no --file, and with --file "-", the export goes to stdout, and both give the same bytes.
  EXPECT_EQ(rz({"dns", "zones", "export", "example.com", "--file", "-"}).out, out.out);

  // The export imports back with no changes.
  const std::string fresh = home + "/fresh.zone";
  auto written = rz({"dns", "zones", "export", "example.com", "-f", fresh});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "\n✓ Zone written to " + fresh + ".\n");
  EXPECT_EQ(written.out, "");
  // Writing to a file leaves stdout empty; the file gets exactly the bytes that stdout got.
  EXPECT_EQ(e2e::slurp(fresh), out.out);
  EXPECT_EQ(e2e::modeOf(fresh), 0644u);
  // An outside zone checker must load the exported file, so the export is valid zone syntax and
  // not just text that this tool can read.
  auto loaded = testsupport::checkZone("example.com", fresh);
  EXPECT_EQ(loaded.status, 0) << loaded.out << loaded.err << out.out;
  EXPECT_EQ(rz({"dns", "zones", "import", "example.com", "-f", fresh, "--dry-run"}).err,
            "\nℹ No changes.\n");

  // An existing file is rewritten in place: same inode, same mode, no old bytes left.
  const std::string existing = zoneFile("existing.zone", std::string(100000, 'x'));
  ASSERT_EQ(chmod(existing.c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(stat(existing.c_str(), &before), 0);
  ASSERT_EQ(rz({"dns", "zones", "export", "example.com", "-f", existing}).status, 0);
  struct stat after {};
  ASSERT_EQ(stat(existing.c_str(), &after), 0);
  // The same inode means the file was rewritten in place, not replaced by a new file; the 0600
  // mode is kept, not reset to 0644.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(e2e::slurp(existing), out.out);

  // A missing parent directory makes the open fail, and the error quotes the path twice, as for an
  // unreadable import file.
  const std::string nowhere = home + "/no/such/dir/z.zone";
  auto failed = rz({"dns", "zones", "export", "example.com", "-f", nowhere});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "\n✗ Cannot write " + nowhere + ": open " + nowhere + ": no such file or directory\n");
}

// Every call after the zone lookup fails at the service: each command names its own step.
class DNSServiceFailures : public DNS {
 protected:
  // GetZoneByNameRequest is not in the list, so the zone lookup still succeeds, and the error
  // shows which call each command makes after it.
  std::string failing() const override {
    std::string types;
    for (const char* t : {"ListZones", "CreateZone", "DeleteZone", "VerifyZone", "UpdateZone",
                          "ImportZone", "ExportZone", "ListRecordSets", "CreateRecordSet",
                          "UpdateRecordSet", "DeleteRecordSet", "GetRecordSet"}) {
      // The comma goes only between entries, so the list neither starts nor ends with one.
      types += std::string(types.empty() ? "" : ",") + "vesk.api.v1." + t + "Request";
    }
    return types;
  }
};

TEST_F(DNSServiceFailures, EachCommandReportsItsFailedCall) {
  // Each case gives the arguments after "dns" and the context the error must start with; protect
  // and disable-dnssec both update the zone, so they share a context.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"zones", "list"}, "Error fetching zones"},
      {{"zones", "create", "new.test"}, "Error creating zone"},
      {{"zones", "delete", "fresh.test"}, "Error deleting zone"},
      {{"zones", "verify", "fresh.test"}, "Error verifying zone"},
      {{"zones", "protect", "fresh.test"}, "Error updating zone"},
      {{"zones", "disable-dnssec", "fresh.test"}, "Error updating zone"},
      {{"zones", "import", "fresh.test", "--dry-run", "-f", "/dev/null"}, "Import failed"},
      {{"zones", "export", "fresh.test"}, "Export failed"},
      {{"records", "list", "fresh.test"}, "Error fetching record sets"},
      {{"records", "create", "a.fresh.test", "A", "192.0.2.1"}, "Error creating record set"},
      {{"records", "update", "a.fresh.test", "A", "192.0.2.1"}, "Error updating record set"},
      {{"records", "delete", "a.fresh.test", "A"}, "Error deleting record set"},
      {{"records", "get", "a.fresh.test", "A"}, "Error fetching record set"},
  };
  for (const auto& [args, context] : cases) {
    std::vector<std::string> full = {"dns"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = rz(full);
    EXPECT_EQ(r.status, 1) << context;
    EXPECT_EQ(r.out, "") << context;
    EXPECT_EQ(r.err,
              "\n✗ " + context + ": rpc error: code = Unavailable desc = injected failure\n");
  }
}

// An import that fails Unavailable may still have been written, so the error is followed by a way
// to check for it.
TEST_F(DNSServiceFailures, AnImportWhoseAnswerIsLostMayHaveBeenApplied) {
  const std::string file = zoneFile("z.zone", kZoneText);
  auto r = rz({"dns", "zones", "import", "fresh.test", "-f", file, "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "\n✗ Import failed: rpc error: code = Unavailable desc = injected failure\n"
            "\nℹ The service may have applied the import all the same. To check, run the command "
            "again with --dry-run: \"No changes.\" means it was applied.\n");
}

}  // namespace

// The service fails the first request of each of these types, as a dropped connection would.
class DNSServiceHiccups : public DNS {
 protected:
  // Each entry carries a count after a colon, unlike the plain list in DNSServiceFailures.
  std::string failing() const override {
    return "vesk.api.v1.ListRecordSetsRequest:1,vesk.api.v1.ImportZoneRequest:1,"
           "vesk.api.v1.CreateRecordSetRequest:1";
  }
};

TEST_F(DNSServiceHiccups, ReadsAreSentAgainAndWritesOnlyOnce) {
  const std::string file = zoneFile("z.zone", kZoneText);
  // Each case gives the arguments after "dns", the request type to count, the exit status
  // expected, and how many requests of that type must be sent.
  const struct {
    std::vector<std::string> args;
    const char* request;
    int status;
    size_t sent;
  } cases[] = {
      {{"records", "list", "example.com"}, "ListRecordSetsRequest", 0, 2},
      {{"zones", "import", "fresh.test", "--dry-run", "-f", file}, "ImportZoneRequest", 0, 2},
      {{"records", "create", "new.example.com", "A", "192.0.2.1"}, "CreateRecordSetRequest", 1, 1},
  };
  // The list and the dry-run import are sent twice and succeed; the create is sent once and its
  // failure is reported, since sending it again could apply it twice.
  for (const auto& c : cases) {
    std::vector<std::string> full = {"dns"};
    full.insert(full.end(), c.args.begin(), c.args.end());
    auto r = rz(full);
    EXPECT_EQ(r.status, c.status) << c.request << ": " << r.err;
    EXPECT_EQ(requests(c.request).size(), c.sent) << c.request;
    // Only the failing case has an error to check; successful retries leave no trace on stderr.
    if (c.status != 0) {
      EXPECT_TRUE(r.err.ends_with(": rpc error: code = Unavailable desc = injected failure\n"))
          << r.err;
    }
  }
}
