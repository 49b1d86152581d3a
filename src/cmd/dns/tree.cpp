/*
 * Builds the `dns` command tree: a `zones` group and a `records` group whose leaves bind the run
 * functions, each wrapped by `full` with `needs::project`, and then adds flags, shell completion
 * and examples. `addDNSCommands` is the entry point. It must call `addZoneCommands` and
 * `addRecordCommands` before its own loop, because that loop only reaches leaves that already
 * exist when it adds `zoneNames` completion to every `<domain>` argument. In the same way,
 * `addRecordCommands` adds `--zone` only after all of its leaves are created. The zone name that
 * the record commands use comes from `--zone`, or else from the record name's registrable domain.
 */
#include "cmd/dns/tree.h"

namespace cmd {

namespace {

// Completion for `import --mode`: it ignores the command, the arguments and the typed text, and
// always offers the same three modes.
std::vector<std::string> importModes(const cli::Command&, const std::vector<std::string>&,
                                     const std::string&) {
  return {"merge", "replace", "prune"};
}

// Every zone leaf except `list` takes exactly one argument. Completion for the `<domain>` ones is
// added later, by the loop in `addDNSCommands`, not here.
void addZoneCommands(cli::Command& dns) {
  auto& zones = addGroup(dns, "zones", "Manage DNS zones");
  addOutputFlag(addLeaf(zones, "list", "List DNS zones", full(runZonesList, needs::project)));
  auto& create = addLeaf(zones, "create <name>", "Create a DNS zone",
                         full(runZonesCreate, needs::project), cli::ExactArgs(1));
  addOutputFlag(create);
  // This flag defaults to true, so a new zone is protected unless the user passes
  // `--deletion-protection=false`. A protected zone must be unprotected before `zones delete`, as
  // the examples show.
  create.Flags().BoolP("deletion-protection", "", true,
                       "protect the zone from deletion (--deletion-protection=false to allow "
                       "deletion)");
  addLeaf(zones, "delete <domain>", "Delete a DNS zone", full(runZonesDelete, needs::project),
          cli::ExactArgs(1));
  addLeaf(zones, "verify <domain>", "Trigger an immediate delegation check for a zone",
          full(runZonesVerify, needs::project), cli::ExactArgs(1));
  // The `--mode` value is not checked here; only its completion is limited to the three modes. An
  // empty `--file`, the default, reads stdin.
  auto& import = addLeaf(zones, "import <domain>", "Import a BIND zone file into a zone",
                         full(runZonesImport, needs::project), cli::ExactArgs(1));
  import.Flags().StringP("file", "f", "", R"(zone file to import ("-" or omitted reads stdin))");
  import.Flags().BoolP("dry-run", "", false, "show the changes without applying them");
  import.Flags().BoolP("force", "", false, "apply without confirmation");
  import.Flags().StringP("mode", "", "merge", "import mode: merge, replace or prune").Complete =
      importModes;
  // The variable is named `exportCmd` because `export` is a reserved word in C++.
  auto& exportCmd = addLeaf(zones, "export <domain>", "Export a zone as a BIND zone file",
                            full(runZonesExport, needs::project), cli::ExactArgs(1));
  exportCmd.Flags().StringP("file", "f", "", "write to a file instead of stdout");
  addLeaf(zones, "protect <domain>", "Protect a DNS zone from deletion",
          full(runZonesProtect, needs::project), cli::ExactArgs(1));
  addLeaf(zones, "unprotect <domain>", "Remove deletion protection from a DNS zone",
          full(runZonesUnprotect, needs::project), cli::ExactArgs(1));
  addLeaf(zones, "enable-dnssec <domain>", "Enable DNSSEC (online signing) on an active zone",
          full(runZonesEnableDNSSEC, needs::project), cli::ExactArgs(1));
  addLeaf(zones, "disable-dnssec <domain>", "Disable DNSSEC on a zone (remove parent DS first)",
          full(runZonesDisableDNSSEC, needs::project), cli::ExactArgs(1));
}

// --ttl and --disabled of the commands that write a record set.
void addRecordSetFlags(cli::Command& command, const std::string& disabledUsage) {
  // With a default of 0, omitting `--ttl` sends a TTL of 0 in the create or update request, and
  // the usage text gives 0 its meaning.
  command.Flags().Int32P("ttl", "", 0,
                         "record TTL in seconds (0 = provider default for the record type)");
  // The help text differs between `create` and `update`. In both, `writeRequest` applies the one
  // value to every record value it sends.
  command.Flags().BoolP("disabled", "", false, disabledUsage);
}

// --zone on the commands that address one record set.
void addZoneFlag(cli::Command& command) {
  // The `--zone` value is completed from the project's zone names. `zoneNames` ignores what has
  // been typed, so it returns every zone.
  completeFlag(command.Flags().StringP("zone", "", "",
                                       "the zone that holds the record, by its own name (default: "
                                       "the name's registrable domain)"),
               zoneNames);
}

// add-value and remove-value: one value of one record set, which is shown after the change.
cli::Command& addValueLeaf(cli::Command& records, const std::string& use,
                           const std::string& shortText, RunFunc run, const std::string& longText) {
  // Three arguments are needed because the add-value and remove-value run functions read the value
  // from `args[2]` after `resolveRecordSet` uses `args[0]` and `args[1]`.
  auto& command =
      addLeaf(records, use, shortText, full(run, needs::project), cli::ExactArgs(3), longText);
  addOutputFlag(command);
  completeArgs(command, {recordSetNames});
  return command;
}

// The records group. `--zone` is attached at the end of this function, after every leaf exists.
void addRecordCommands(cli::Command& dns) {
  auto& records = addGroup(dns, "records", "Manage DNS records");
  // `list` takes a zone, not a record name. It gets zone completion through the `<domain>` loop in
  // `addDNSCommands` and is the one leaf left without `--zone`.
  addOutputFlag(addLeaf(records, "list <domain>", "List record sets in a DNS zone",
                        full(runRecordsList, needs::project), cli::ExactArgs(1)));
  // At least three arguments are required: name, type, then values. `writeRequest` turns `args[2]`
  // and every argument after it into one record value each. `create` gets no argument completion.
  auto& create = addLeaf(records, "create <name> <type> <value>...",
                         "Create a record set (the zone is derived from the name)",
                         full(runRecordsCreate, needs::project), cli::MinimumNArgs(3));
  addRecordSetFlags(create, "create the record set disabled (not served)");
  addOutputFlag(create);
  auto& update = addLeaf(records, "update <name> <type> <value>...",
                         "Replace a record set's values (and optionally TTL)",
                         full(runRecordsUpdate, needs::project), cli::MinimumNArgs(3));
  addRecordSetFlags(update, "mark the record set disabled (not served)");
  // `update` has no output flag. `runRecordsUpdate` only prints a success message and never checks
  // `jsonOutput`.
  completeArgs(update, {recordSetNames});
  completeArgs(addLeaf(records, "delete <name> <type>", "Delete a record set",
                       full(runRecordsDelete, needs::project), cli::ExactArgs(2)),
               {recordSetNames});
  auto& get = addLeaf(records, "get <name> <type>", "Show a record set",
                      full(runRecordsGet, needs::project), cli::ExactArgs(2));
  addOutputFlag(get);
  completeArgs(get, {recordSetNames});
  auto& addValue = addValueLeaf(
      records, "add-value <name> <type> <value>",
      "Add one value to a record set (its first value creates it)", runRecordsAddValue,
      "Adds one value to the record set of <name> and <type>; the first value creates the set. "
      "The platform adds it in one step, so scripts that add different values to one set at "
      "the same time all keep theirs. A value the set already holds changes nothing and the "
      "command still ends with status 0, so a script may run it twice. Prints the record set "
      "after the change, as get does.");
  // `add-value` defines its own `--ttl` with a different meaning, instead of using
  // `addRecordSetFlags`, and has no `--disabled`. `remove-value` gets no `--ttl` at all, because
  // `runRecordsRemoveValue` never reads one.
  addValue.Flags().Int32P("ttl", "", 0,
                          "record TTL in seconds (0 = keep the set's TTL; a new set gets the "
                          "provider default for the record type)");
  addValueLeaf(
      records, "remove-value <name> <type> <value>",
      "Remove one value from a record set (the set goes with its last value)",
      runRecordsRemoveValue,
      "Removes one value from the record set of <name> and <type>; the set is deleted with its "
      "last value. The value is written as for add-value and create. A value the set does not "
      "hold, or a set that does not exist, changes nothing and the command still ends with "
      "status 0, so a script may run it twice. Prints the record set after the change, as get "
      "does (without values when it is deleted).");
  // This loop must stay after every `addLeaf` call above; a leaf added later would lack `--zone`.
  // Every records leaf except `list` addresses one record set, so `recordZoneName` can read
  // `--zone` for it.
  for (const auto& command : records.Commands())
    if (command->Name() != "list") addZoneFlag(*command);
}

}  // namespace

// Entry point for the whole subtree. The group builders run first so that the completion loop
// below can see every leaf.
void addDNSCommands(cli::Command& root) {
  auto& dns = addGroup(root, "dns", "Manage DNS zones and records");
  addZoneCommands(dns);
  addRecordCommands(dns);
  // A <domain> argument names an existing zone.
  for (const auto& group : dns.Commands()) {
    // The loop goes down exactly two levels, from group to leaf. It matches `<domain>` anywhere in
    // `Use`, so the eight zone leaves from `delete` to `disable-dnssec` and `records list` get
    // zone completion, while `zones create <name>` does not.
    for (const auto& command : group->Commands()) {
      if (command->Use.find("<domain>") != std::string::npos) completeArgs(*command, {zoneNames});
    }
  }
  // Each key is a group and leaf path below `dns`, matching the first words of that leaf's `Use`,
  // so every leaf built above has an entry. The text is shown as it stands; nothing here runs it.
  setExamples(
      dns,
      {
          {"zones list",
           "# Zones of the project in effect\n"
           "rizevev dns zones list\n\n"
           "# Names of the zones whose delegation is not verified yet\n"
           "rizevev dns zones list -o json | jq -r '.[] | select(.verifiedAt == null) | .name'"},
          {"zones create",
           "# Create a zone and print the name servers to set at the registrar\n"
           "rizevev dns zones create example.com\n\n"
           "# A zone that may be deleted without unprotecting it first\n"
           "rizevev dns zones create test.example.com --deletion-protection=false"},
          {"zones delete",
           "# Protected zones (the default) must be unprotected first\n"
           "rizevev dns zones unprotect example.com\n"
           "rizevev dns zones delete example.com"},
          {"zones verify",
           "# Check the delegation now instead of waiting for the next check\n"
           "rizevev dns zones verify example.com"},
          {"zones import",
           "# Preview what a zone file would change, without changing anything\n"
           "rizevev dns zones import example.com -f example.com.zone --dry-run\n\n"
           "# Preview, confirm, apply; record sets the file does not mention are kept\n"
           "rizevev dns zones import example.com -f example.com.zone\n\n"
           "# Make the zone hold exactly the file's record sets, without a question\n"
           "rizevev dns zones import example.com --mode prune --force < example.com.zone"},
          {"zones export",
           "# Write the zone as a BIND zone file\n"
           "rizevev dns zones export example.com -f example.com.zone\n\n"
           "# Check it with BIND's tools\n"
           "rizevev dns zones export example.com | named-checkzone -i local example.com -"},
          {"zones protect", "# Refuse deletion of the zone\nrizevev dns zones protect example.com"},
          {"zones unprotect",
           "# Allow the zone to be deleted\nrizevev dns zones unprotect example.com"},
          {"zones enable-dnssec",
           "# Sign the zone and print the DS records to publish at the registrar\n"
           "rizevev dns zones enable-dnssec example.com"},
          {"zones disable-dnssec",
           "# Remove the DS records at the registrar first, wait for their TTL, then\n"
           "rizevev dns zones disable-dnssec example.com"},
          {"records list",
           "# Record sets of a zone\n"
           "rizevev dns records list example.com\n\n"
           "# As JSON, for a script\n"
           "rizevev dns records list example.com -o json"},
          {"records create",
           "# Two addresses for www.example.com, served for 300 seconds\n"
           "rizevev dns records create www.example.com A 192.0.2.10 192.0.2.11 --ttl 300\n\n"
           "# Mail for the zone's apex; a TXT value with blanks is one argument\n"
           "rizevev dns records create example.com MX '10 mail.example.com.'\n"
           "rizevev dns records create example.com TXT 'v=spf1 mx -all'"},
          {"records update",
           "# Replace the addresses of www.example.com and its TTL\n"
           "rizevev dns records update www.example.com A 192.0.2.20 --ttl 600"},
          {"records delete",
           "# Delete the AAAA record set of www.example.com\n"
           "rizevev dns records delete www.example.com AAAA"},
          {"records get",
           "# Show one record set\n"
           "rizevev dns records get www.example.com A\n\n"
           "# A record in a zone below the registrable domain\n"
           "rizevev dns records get www.dev.example.com A --zone dev.example.com"},
          {"records add-value",
           "# One more TXT value; run again, it changes nothing\n"
           "rizevev dns records add-value _acme-challenge.example.com TXT "
           "'LoqXcYV8q5ONbJQxbmR7SCTNo3tiAXDfowyjxAjEuX0' --ttl 60\n\n"
           "# An ACME DNS-01 hook for lego's exec provider, which runs it as\n"
           "# \"PROGRAM present|cleanup FQDN VALUE\" (FQDN with its final dot); the hooks for\n"
           "# example.com and *.example.com may run at once and both values are kept.\n"
           "cat > /usr/local/bin/vesk-acme <<'EOF'\n"
           "#!/bin/sh\n"
           "set -e\n"
           "case \"$1\" in\n"
           "  present) rizevev dns records add-value \"$2\" TXT \"$3\" --ttl 60 ;;\n"
           "  cleanup) rizevev dns records remove-value \"$2\" TXT \"$3\" ;;\n"
           "esac\n"
           "EOF\n"
           "chmod +x /usr/local/bin/vesk-acme\n"
           "EXEC_PATH=/usr/local/bin/vesk-acme lego --email admin@example.com --dns exec \\\n"
           "  --domains example.com --domains '*.example.com' run"},
          {"records remove-value",
           "# Remove one TXT value; the set's other values stay\n"
           "rizevev dns records remove-value _acme-challenge.example.com TXT "
           "'LoqXcYV8q5ONbJQxbmR7SCTNo3tiAXDfowyjxAjEuX0'\n\n"
           "# certbot's manual hooks, which see CERTBOT_DOMAIN and CERTBOT_VALIDATION\n"
           "certbot certonly --manual --preferred-challenges dns \\\n"
           "  --manual-auth-hook 'rizevev dns records add-value "
           "\"_acme-challenge.$CERTBOT_DOMAIN\" TXT \"$CERTBOT_VALIDATION\" --ttl 60' \\\n"
           "  --manual-cleanup-hook 'rizevev dns records remove-value "
           "\"_acme-challenge.$CERTBOT_DOMAIN\" TXT \"$CERTBOT_VALIDATION\"' \\\n"
           "  -d example.com -d '*.example.com'\n\n"
           "# A value in the reverse zone 2.0.192.in-addr.arpa\n"
           "rizevev dns records remove-value 10.2.0.192.in-addr.arpa TXT 'old note' "
           "--zone 2.0.192.in-addr.arpa"},
      });
}

}  // namespace cmd
