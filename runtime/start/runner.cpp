// Runner mode (not built yet).
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"

namespace zevo {
static constexpr char kUsage[] =
    "zevo-runner: usage: PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]\n";
void runner_usage(i64 status) { io::message_exit(kUsage, sizeof(kUsage) - 1, status); }
RunnerCommand runner_check_command_line(i64, char**) { runner_usage(2); }
u8* runner_load_payload(const char*) { runner_usage(1); }
}  // namespace zevo
