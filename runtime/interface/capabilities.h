// Which capabilities a program links: every one unless its build names a
// smaller set (zevo_program_capabilities in cmake/freestanding.cmake defines
// ZEVO_CAP_<NAME> for each). A capability left out is never configured, its
// settings are not read, and a host call to its wires is a plain trap, as
// for any allowed wire without an operation. The dispatcher and the start-up
// driver are compiled per program to see the set.
#pragma once

#ifndef ZEVO_CAPS_SELECTED
#define ZEVO_CAP_FS 1
#define ZEVO_CAP_BROKER 1
#define ZEVO_CAP_NET 1
#define ZEVO_CAP_SPAWN 1
#define ZEVO_CAP_MISC 1
#endif
#ifndef ZEVO_CAP_FS
#define ZEVO_CAP_FS 0
#endif
#ifndef ZEVO_CAP_BROKER
#define ZEVO_CAP_BROKER 0
#endif
#ifndef ZEVO_CAP_NET
#define ZEVO_CAP_NET 0
#endif
#ifndef ZEVO_CAP_SPAWN
#define ZEVO_CAP_SPAWN 0
#endif
#ifndef ZEVO_CAP_MISC
#define ZEVO_CAP_MISC 0
#endif

namespace zevo::caps {
// The same set as constants, for `if constexpr`: the code of a capability left
// out is never compiled into the program.
inline constexpr bool kFs = ZEVO_CAP_FS;
inline constexpr bool kBroker = ZEVO_CAP_BROKER;
inline constexpr bool kNet = ZEVO_CAP_NET;
inline constexpr bool kSpawn = ZEVO_CAP_SPAWN;
inline constexpr bool kMisc = ZEVO_CAP_MISC;
}  // namespace zevo::caps
