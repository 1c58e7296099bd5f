// The steps of start-up and of the end of a run that belong to other
// subsystems, in the order start-up calls them.
#pragma once
#include "runtime/base/types.h"

namespace zevo {

// Runner mode (runtime/start/runner.cpp).
struct RunnerCommand {
  i64 offset;          // payload entry offset
  const char* allow;   // ALLOW text
  const char* path;    // payload path
};
// Checks and takes the runner's command line (argument count word c, the
// argument vector including the program name). Sets the guest arguments and
// entry-argument slots, or ends the process with the usage message.
RunnerCommand runner_check_command_line(i64 c, char** argv);
// Loads the payload file; sets the image base and length; returns the code
// base. May end the process with the usage message.
u8* runner_load_payload(const char* path);
// Usage message and exit.
ZEVO_NORETURN void runner_usage(i64 status);

// Capabilities (runtime/caps/...): each returns normally or ends the process.
void fs_configure(const char* roots);       // ZEVO_CAP_RESOURCES_35
void broker_configure(const char* fds);     // ZEVO_CAP_RESOURCES_42
void net_configure();
void spawn_configure();

// Isolation (runtime/limits/...).
void limits_apply(i64 initial_sp);
void filter_install();

// End of run: releases the held append descriptor; 1 on success.
i64 fs_release_held_append();

}  // namespace zevo
