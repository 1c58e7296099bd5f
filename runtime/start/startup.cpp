// The start-up sequence and the end of a run. One straight pass that reads
// as a checklist of steps, each owned by the subsystem that publishes it;
// every path ends in an exit of the process.
#include "runtime/base/env.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/fs/broker.h"
#include "runtime/caps/fs/fs.h"
#include "runtime/caps/net/net.h"
#include "runtime/caps/spawn/spawn.h"
#include "runtime/interface/capabilities.h"
#include "runtime/interface/table.h"
#include "runtime/limits/limits.h"
#include "runtime/limits/trap.h"
#include "runtime/start/runner.h"
#include "runtime/start/start.h"
#include "runtime/values/values.h"

using namespace zevo;

// Program image (code and read-only data), from the linker script.
extern "C" const unsigned char __zevo_image_start[];
extern "C" const unsigned char __zevo_image_end[];

namespace {

// Every memory area, in the order of reservation, with the owner's slot and
// the size its owner declares.
template <class T>
void reserve(T*& slot, i64 bytes) {
  slot = (T*)io::reserve(bytes);
}

void reserve_areas() {
  values::State& v = values::state;
  fs::State& f = fs::state;
  reserve(v.pair_table, values::kPairTableBytes);
  reserve(v.validated_flags, values::kValidatedFlagsBytes);
  reserve(v.string_pool, values::kPoolBytes);
  reserve(v.vector_table, values::kVectorTableBytes);
  reserve(v.item_arena, values::kItemArenaBytes);
  reserve(io::state.stdout_buf, io::kStdoutCapacity);
  scratch::ensure_text();
  reserve(f.canon_path, fs::kCanonPathBytes);
  reserve(f.held_append_path, fs::kHeldPathBytes);
  reserve(f.root_paths, fs::kRootPathsBytes);
  reserve(f.cwd_buf, fs::kCwdBytes);
  reserve(scratch::state.bytes, scratch::kByteBytes);
  f.held_append_fd = -1;
  reserve(v.scope_stack, values::kScopeStackBytes);
  reserve(v.region_numbers, values::kRegionNumbersBytes);
  reserve(v.region_table, values::kRegionTableBytes);
  reserve(v.linkweb, values::kLinkwebBytes);
}

void publish_addresses() {
  zv_table& t = table();
  values::State& v = values::state;
  t.ready = 11;
  // The image length is a link-time difference that cannot be written into
  // the data image as a constant; it is taken here, before any code uses it.
  if (t.run_mode == 0) t.image_length = __zevo_image_end - __zevo_image_start;
  t.pair_count_addr = &v.pair_count;
  t.pair_table = v.pair_table;
  t.validated_flags = v.validated_flags;
  t.vector_count_addr = &v.vector_count;
  t.vector_table = v.vector_table;
  t.item_arena = v.item_arena;
}

void read_fuel() {
  env::Fuel f = env::read_fuel(process::setting("ZEVO_FUEL="));
  if (f.error == env::FuelError::kNotPositive)
    io::message_exit(env::kFuelMessageA, sizeof(env::kFuelMessageA) - 1, 2);
  if (f.error == env::FuelError::kTooLarge)
    io::message_exit(env::kFuelMessageB, sizeof(env::kFuelMessageB) - 1, 2);
  trap::state.fuel_budget = f.budget;
  trap::state.fuel_metered = f.metered;
  table().fuel = f.budget;
}

// What the system-call filter admits follows from the grants configured.
filter::Policy filter_policy() {
  filter::Policy p{};
  for (int i = 0; i < 4; i++) p.allow[i] = table().allow[i];
#if ZEVO_CAP_FS
  p.root_count = fs::root_count();
#endif
#if ZEVO_CAP_NET
  p.net_enabled = net::enabled(p.allow);
#endif
#if ZEVO_CAP_BROKER
  p.broker_read_fd = broker::read_fd();
#endif
#if ZEVO_CAP_SPAWN
  p.spawn_reply_fd = spawn::reply_fd();
#endif
  return p;
}

// The kernel's access control (Landlock) follows the same grants: the roots
// and the ports of the listen and dial grants.
landlock::Policy landlock_policy() {
  static_assert(fs::kMaxRoots <= landlock::kMaxRoots && net::kMaxGrants <= landlock::kMaxPorts);
  landlock::Policy p{};
  for (int i = 0; i < 4; i++) p.allow[i] = table().allow[i];
  const fs::State& f = fs::state;
  p.root_count = f.root_count;
  for (i64 i = 0; i < f.root_count; i++) {
    p.root_fd[i] = f.root_fd[i];
    p.root_is_file[i] = f.root_is_file[i];
  }
  const net::Tables& n = net::state.tables;
  p.listen_count = n.listen_count;
  for (i64 i = 0; i < n.listen_count; i++) p.listen_port[i] = net::endpoint_port(n.listen[i]);
  p.dial_count = n.dial_count;
  for (i64 i = 0; i < n.dial_count; i++) p.dial_port[i] = net::endpoint_port(n.dial[i]);
  return p;
}

// The entry call, made on the run's stack.
struct EntryCall {
  zv_entry entry;
  zv_table* table;
  const i64* args;
  i64 result;
};

void call_entry(void* p) {
  EntryCall& c = *(EntryCall*)p;
  const i64* a = c.args;
  c.result = c.entry(c.table, a[0], a[1], a[2], a[3], a[4]);
}

}  // namespace

extern "C" ZEVO_NORETURN void zevo_start(i64* sp);
extern "C" void zevo_start(i64* sp) {
  process::State& proc = process::state;
  start::State& st = start::state;
  zv_table& t = table();

  // 1-3: arguments, environment, runner command line.
  const i64 mode = t.run_mode;
  const i64 c = sp[0];
  char** argv0 = (char**)(sp + 1);
  proc.argc = c > 0 ? c - 1 : 0;
  proc.argv = argv0 + 1;
  proc.envp = argv0 + (c > 0 ? c : 0) + 1;
  explain::configure();
  runner::Command run{};
  if (mode == 1) run = runner::check_command_line(c, argv0, st.entry_args);

  // 4-6: memory, working directory, interface table.
  reserve_areas();
  fs::capture_working_directory();
  publish_addresses();

  // 7-11: allow set, command mode, payload, fuel, report flags.
  u64 allow[4] = {0, 0, 0, 0};
  const char* allow_text = mode == 1 ? run.allow : process::setting("ZEVO_ALLOW=");
  if (!env::fill_allow(allow_text, allow))
    explain::exit(2, mode == 1 ? "the runner's ALLOW argument" : "ZEVO_ALLOW=", allow_text,
                  " is not \"-\" or a list of wire numbers 0 to 255 separated by \",\"");
  for (int i = 0; i < 4; i++) t.allow[i] = allow[i];
  st.command_mode = mode == 1 ? process::present("ZEVO_COMMAND=") : 1;
  const u8* code_base = nullptr;
  if (mode == 1) {
    code_base = runner::load_payload(run.path);
    if (run.offset >= t.image_length) {
      explain::cause("OFFSET lies beyond the payload's end");
      explain::say();
      runner::usage(2);
    }
  } else if (mode == 2) {
    code_base = t.payload_base;
    t.image_base = t.payload_base;
    t.image_length = t.payload_length;
  }
  values::state.image_base = t.image_base;
  values::state.image_length = t.image_length;
  read_fuel();
  st.structured_report = process::present("ZEVO_STRUCTURED_REPORT=");

  // 12-15: capabilities.
  // Only the capabilities this program links (runtime/interface/capabilities.h).
  if (ZEVO_CAP_FS) fs::configure(process::setting("ZEVO_CAP_RESOURCES_35="));
  if (ZEVO_CAP_BROKER && allowed(ZV_WIRE_BROKER))
    broker::configure(process::setting("ZEVO_CAP_RESOURCES_42="));
  if (ZEVO_CAP_NET)
    net::configure(net::enabled(t.allow), allowed(ZV_WIRE_FS) && fs::root_count() > 0);
  if (ZEVO_CAP_SPAWN && allowed(ZV_WIRE_SPAWN)) spawn::configure(fs::first_directory_root());
  // Send-file has no flag to keep a closed peer from raising SIGPIPE (the
  // other writes pass MSG_NOSIGNAL); ignored here, after the spawn server
  // has taken the disposition its programs get.
  if (ZEVO_CAP_NET && allowed(ZV_WIRE_NET_SEND_FILE)) limits::ignore_sigpipe();

  // 16-20: isolation; the run's stack is the last area reserved.
  limits::install_trap_handler((u64)(uptr)t.signal_handler);
  const i64 stack = limits::stack_bytes();
  u8* stack_top = limits::reserve_stack(stack);
  st.stack_top = (i64)(uptr)stack_top;
  st.stack_bytes = stack;
  limits::apply_resource_limits(stack);
  limits::apply_landlock(landlock_policy());
  limits::install_filter(filter_policy());
  if (process::present("ZEVO_SANDBOX_PROBE=")) sys::socket(kernel::AF_INET, kernel::SOCK_STREAM, 0);

  // 21-22: run.
  st.arena_use_report = process::present("ZEVO_ARENA_USE=");
  zv_entry entry = zevo_app_entry;
  if (mode == 1) entry = (zv_entry)(uptr)(code_base + run.offset);
  if (mode == 2) entry = (zv_entry)(uptr)(code_base + t.payload_entry_offset);
  EntryCall call{entry, &t, st.entry_args, 0};
  arch::zevo_call_on_stack(call_entry, &call, stack_top);
  const i64 result = call.result;

  // 23-26: end of run.
  if (fs::release_held_append() != 1) trap::plain();
  if (io::flush_stdout() != 1) {
    explain::cause("cannot write standard output", nullptr, 0, nullptr, io::state.last_error);
    trap::plain();
  }
  start::write_usage_report();
  start::report_result(result);
}
