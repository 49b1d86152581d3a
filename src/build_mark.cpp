// The build a program run by the front belongs to; the front reads it before
// running the program, and refuses one from another build.
#include "cmd/handover.h"

[[gnu::used, gnu::section(RIZEVEV_BUILD_MARK_SECTION)]] const char buildMark[] = RIZEVEV_BUILD;
