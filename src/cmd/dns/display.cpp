// The display forms of record values and name servers.
#include <ostream>

#include "cmd/dns/dns.h"
#include "util/text.h"

namespace cmd {

std::string joinValues(const google::protobuf::RepeatedPtrField<v1::DnsRecordValue>& values) {
  std::string joined;
  for (const auto& value : values) {
    // The separator goes only between values, so an empty list gives "" and values "a", then "b"
    // (disabled) give "a, b (disabled)".
    if (!joined.empty()) joined += ", ";
    joined += value.content();
    if (value.disabled()) joined += " (disabled)";
  }
  return joined;
}

void printNSLines(std::ostream& out, const google::protobuf::RepeatedPtrField<std::string>& hosts) {
  if (hosts.empty()) {
    out << "  (none)\n";
    return;
  }
  for (std::string_view host : hosts) {
    // Only one trailing dot goes: "ns1.example.net." prints as "ns1.example.net".
    if (host.ends_with('.')) host.remove_suffix(1);
    // Host names are passed through safeText before they reach the stream.
    out << "  " << util::safeText(host) << '\n';
  }
}

}  // namespace cmd
