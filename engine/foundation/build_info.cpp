/*
 * Fixes build time, date, host and version in one constant record.
 */
#include "foundation/build_info.h"

#include "build_host.h"

#ifndef KEL_VERSION
#define KEL_VERSION "0"
#endif

namespace {
constexpr BuildRecord kBuild{__TIME__, __DATE__, KEL_BUILD_HOST, KEL_VERSION};
}

const BuildRecord* blddate() { return &kBuild; }
