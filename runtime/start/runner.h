// Runner mode: the work comes from the command line
//   PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]
// and the payload file becomes the program image.
#pragma once
#include "runtime/base/types.h"

namespace zevo::runner {

struct Command {
  i64 offset;         // payload entry offset
  const char* allow;  // ALLOW text
  const char* path;   // payload path
};
// Checks and takes the runner's command line (argument count word c, the
// argument vector including the program name). Sets the guest arguments and
// the entry-argument words, or ends the process with the usage message.
Command check_command_line(i64 c, char** argv, i64 entry_args[5]);
// Loads the payload file; sets the image base and length in the interface
// table; returns the code base. May end the process with the usage message.
u8* load_payload(const char* path);
// Usage message and exit.
ZEVO_NORETURN void usage(i64 status);

}  // namespace zevo::runner
