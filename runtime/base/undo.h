// What a stop or a trap undoes before the process ends: a temporary file that
// a replace has created and not yet renamed into place (or removed). The
// replace arms the record before the file exists and disarms it once the
// name is gone; the stop and trap handlers run it. Nothing here waits.
#pragma once
#include "runtime/base/types.h"

namespace zevo::undo {

inline constexpr i64 kNameBytes = 32;

struct State {
  volatile i64 dir_fd;  // -1: nothing to undo
  char name[kNameBytes];
};
extern State state;

// The file `name` (NUL-terminated, shorter than kNameBytes) in directory dir
// is to be removed if the process ends before disarm.
void arm(i64 dir, const char* name);
void disarm();
// Removes the armed file, if any; safe in a signal handler.
void run();

}  // namespace zevo::undo
