// BIND's zone tools on a zone file, as the reference for what a DNS server reads from it.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// Whether BIND's zone tools are on this machine.
bool bindInstalled();

// named-checkzone -i local on the file: status 0 when BIND loads it as the zone `zone`.
RunResult checkZone(const std::string& zone, const std::string& path);

// named-compilezone -i local on the file: on success `out` holds every record as BIND read it, one
// per line in its full form ("owner. ttl IN type rdata", fields separated by tabs and blanks).
RunResult compileZone(const std::string& zone, const std::string& path);

// The records of compileZone's output as "owner ttl type rdata", each field separated by one
// blank, owners lower-cased, in BIND's order.
std::vector<std::string> compiledRecords(const std::string& out);

}  // namespace testsupport
