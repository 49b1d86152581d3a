// The DNS commands' run functions (zones.cpp, records.cpp, import.cpp) and
// name sources (names.cpp), for the tree (tree.cpp): the full program's.
#pragma once

#include "cmd/tree.h"

namespace cmd {

RIZEVEV_LINKED_ELSEWHERE RunSignature runZonesList, runZonesCreate, runZonesDelete, runZonesVerify,
    runZonesProtect, runZonesUnprotect, runZonesEnableDNSSEC, runZonesDisableDNSSEC, runZonesImport,
    runZonesExport, runRecordsList, runRecordsCreate, runRecordsUpdate, runRecordsDelete,
    runRecordsGet, runRecordsAddValue, runRecordsRemoveValue;

RIZEVEV_LINKED_ELSEWHERE NameSignature zoneNames, recordSetNames;

}  // namespace cmd
