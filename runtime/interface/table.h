// The interface table of this program: the binary contract between
// application code and the runtime (its layout is in zevo.h). Each program
// defines it once, at the start of its writable data (runtime/start/
// program.cpp); the runtime reads the allow set, the fuel word and the run
// mode from it and publishes addresses into it.
#pragma once
#include "runtime/base/env.h"
#include "runtime/contract/zevo.h"

extern "C" __attribute__((section(".data.zevo_table"))) zv_table zevo_table;

namespace zevo {

inline zv_table& table() { return zevo_table; }
// Whether wire w is in the allow set.
inline bool allowed(i64 w) { return env::allowed(zevo_table.allow, w); }

}  // namespace zevo
