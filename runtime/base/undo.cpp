#include "runtime/base/undo.h"

#include "runtime/base/sys.h"

namespace zevo::undo {

ZEVO_STATE State state{.dir_fd = -1, .name = {}};

void arm(i64 dir, const char* name) {
  i64 i = 0;
  for (; i < kNameBytes - 1 && name[i] != 0; i++) state.name[i] = name[i];
  state.name[i] = 0;
  // The name is in place before a handler can see the record armed.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  state.dir_fd = dir;
}

void disarm() { state.dir_fd = -1; }

void run() {
  const i64 dir = state.dir_fd;
  if (dir < 0) return;
  state.dir_fd = -1;
  sys::unlinkat(dir, state.name, 0);
}

}  // namespace zevo::undo
