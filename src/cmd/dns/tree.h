// The DNS commands' run functions (zones.cpp, records.cpp, import.cpp) and
// name sources (names.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE Result runZonesList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesCreate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesDelete(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesVerify(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesProtect(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesUnprotect(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesEnableDNSSEC(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesDisableDNSSEC(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesImport(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runZonesExport(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runRecordsList(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runRecordsCreate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runRecordsUpdate(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runRecordsDelete(Context& ctx, const Args& args);
RIZEVEV_LINKED_ELSEWHERE Result runRecordsGet(Context& ctx, const Args& args);

RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> zoneNames(Context& ctx, const std::string& typed);
RIZEVEV_LINKED_ELSEWHERE std::vector<std::string> recordSetNames(Context& ctx,
                                                                 const std::string& typed);

}  // namespace cmd
