// The process's arguments and environment, as the kernel passed them, and
// the settings lookup every subsystem reads its configuration through.
#pragma once
#include "runtime/base/env.h"
#include "runtime/base/types.h"

namespace zevo::process {

struct State {
  i64 argc;     // arguments after the program name (runner: guest arguments)
  char** argv;  // first argument after the program name
  char** envp;  // the environment list, never copied or changed
};
extern State state;

// Value of a setting (`name` ends in "=") in the process environment, first
// match, or nullptr when absent.
inline const char* setting(const char* name) { return env::lookup(state.envp, name); }
// A present flag: only whether the name is in the environment counts.
inline bool present(const char* name) { return setting(name) != nullptr; }

}  // namespace zevo::process
