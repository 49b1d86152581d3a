// The build a program run by the front, or the module it loads, belongs to: read
// from the file before it is run or loaded, so that one from another build is refused.
#include "util/exe.h"

[[gnu::used, gnu::section(RIZEVEV_BUILD_MARK_SECTION)]] const char rizevevBuildMark[] =
    RIZEVEV_BUILD;
