// The start-up sequence and the end of a run: zevo_start, at the bottom, is
// the checklist of named steps, each a small function here or a verb of the
// subsystem that owns it; every path ends in an exit of the process.
#include "runtime/base/env.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/listeners.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/base/undo.h"
#include "runtime/base/version.h"
#include "runtime/caps/broker/broker.h"
#include "runtime/caps/fs/fs.h"
#include "runtime/caps/net/net.h"
#include "runtime/caps/spawn/spawn.h"
#include "runtime/contract/wires.h"
#include "runtime/interface/capabilities.h"
#include "runtime/interface/table.h"
#include "runtime/limits/limits.h"
#include "runtime/start/runner.h"
#include "runtime/start/start.h"
#include "runtime/trap/trap.h"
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

// A flag setting (env::read_flag): on or off; a malformed value is a
// problem (status 2), and counts as absent in a check.
bool flag(const char* name) {
  const char* v = process::setting(name);
  const env::Flag f = env::read_flag(v);
  if (f == env::Flag::kMalformed) explain::problem(2, name, v, env::kFlagGrammar);
  return f == env::Flag::kOn;
}

void read_fuel() {
  const char* v = process::setting("ZEVO_FUEL=");
  env::Fuel f = env::read_fuel(v);
  if (f.error != env::FuelError::kNone && explain::state.checking) {
    explain::problem(2, "ZEVO_FUEL=", v,
                     f.error == env::FuelError::kTooLarge
                         ? " exceeds the maximum budget 9007199254740991 (2^53-1)"
                         : " is not a positive decimal integer, or off");
    f = env::read_fuel(nullptr);
  }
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
  if constexpr (caps::kFs) p.root_count = fs::root_count();
  if constexpr (caps::kNet) p.net_enabled = net::enabled(p.allow);
  if constexpr (caps::kBroker) p.broker_read_fd = broker::read_fd();
  if constexpr (caps::kSpawn) p.spawn_reply_fd = spawn::reply_fd();
  return p;
}

// The kernel's access control (Landlock) follows the same grants: the roots
// and the ports of the listen and dial grants.
landlock::Policy landlock_policy() {
  static_assert(fs::kMaxRoots <= landlock::kMaxRoots && net::kMaxGrants <= landlock::kMaxPorts);
  landlock::Policy p{};
  for (int i = 0; i < 4; i++) p.allow[i] = table().allow[i];
  if constexpr (caps::kFs) {
    const fs::State& f = fs::state;
    p.root_count = f.root_count;
    for (i64 i = 0; i < f.root_count; i++) {
      p.root_fd[i] = f.root_fd[i];
      p.root_is_file[i] = f.root_is_file[i];
    }
  }
  if constexpr (caps::kNet) {
    const net::Tables& n = net::state.tables;
    p.listen_count = n.listen_count;
    for (i64 i = 0; i < n.listen_count; i++) p.listen_port[i] = net::endpoint_port(n.listen[i]);
    p.dial_count = n.dial_count;
    for (i64 i = 0; i < n.dial_count; i++) p.dial_port[i] = net::endpoint_port(n.dial[i]);
  }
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

// The process as the kernel started it: arguments, environment, and the
// sockets a service manager passed.
void take_process(i64* sp) {
  process::State& proc = process::state;
  const i64 c = sp[0];
  char** argv0 = (char**)(sp + 1);
  proc.argc = c > 0 ? c - 1 : 0;
  proc.argv = argv0 + 1;
  proc.envp = argv0 + (c > 0 ? c : 0) + 1;
  listeners::take(proc.envp);
}

// The first argument, or "" when there is none.
const char* first_argument() {
  const process::State& p = process::state;
  return p.argc >= 1 && p.argv[0] != nullptr ? p.argv[0] : "";
}

// "--version": "<program> <version>" on standard output and status 0, before
// anything else; the program is the last component of its own path.
void answer_version() {
  if (!text::exact(first_argument(), "--version")) return;
  const char* path = process::state.argv[-1];
  if (path == nullptr) path = "zevo";
  const char* name = path;
  for (const char* c = path; *c != 0; c++)
    if (*c == '/' && c[1] != 0) name = c + 1;
  u8 line[256];
  i64 n = text::length(name);
  if (n > 200) n = 200;
  i64 p = text::append(line, 0, name, n);
  p = text::append(line, p, zevo_version + 4, text::length(zevo_version) - 4);  // " X.Y.Z"
  line[p++] = '\n';
  io::write_all(1, line, p);
  io::exit(0);
}

// "--check" as the first argument of a program (not the runner, whose first
// argument is its payload): a check of the configuration that starts nothing.
bool asks_check() { return table().run_mode != 1 && text::exact(first_argument(), "--check"); }

// Runner mode: the command line names the payload and the allow set.
runner::Command take_command_line(i64* sp) {
  if (table().run_mode != 1) return {};
  return runner::check_command_line(sp[0], (char**)(sp + 1), start::state.entry_args);
}

void read_allow_set(const runner::Command& run) {
  zv_table& t = table();
  const bool runner = t.run_mode == 1;
  u64 allow[4] = {0, 0, 0, 0};
  const char* text = runner ? run.allow : process::setting("ZEVO_ALLOW=");
  if (!env::fill_allow(text, allow)) {
    explain::problem(2, runner ? "the runner's ALLOW argument" : "ZEVO_ALLOW=", text,
                     " is not \"-\" or a list of wire numbers 0 to 255 separated by \",\"");
    env::fill_allow(nullptr, allow);  // a check goes on with the default set
  }
  for (int i = 0; i < 4; i++) t.allow[i] = allow[i];
  start::state.command_mode = runner ? flag("ZEVO_COMMAND=") : 1;
}

// The code to run: the program's own image, the runner's payload file, or
// the loader's embedded payload. Returns the payload's base (nullptr for the
// program's own image).
const u8* load_code(const runner::Command& run) {
  zv_table& t = table();
  const u8* code = nullptr;
  if (t.run_mode == 1) {
    code = runner::load_payload(run.path);
    if (run.offset >= t.image_length) {
      explain::cause("OFFSET lies beyond the payload's end");
      explain::say();
      runner::usage(2);
    }
  } else if (t.run_mode == 2) {
    code = t.payload_base;
    t.image_base = t.payload_base;
    t.image_length = t.payload_length;
  }
  values::state.image_base = t.image_base;
  values::state.image_length = t.image_length;
  return code;
}

void read_report_flags() {
  start::state.structured_report = flag("ZEVO_STRUCTURED_REPORT=");
  start::state.arena_use_report = flag("ZEVO_ARENA_USE=");
  start::state.sandbox_probe = flag("ZEVO_SANDBOX_PROBE=");
}

// The capabilities this program links (runtime/interface/capabilities.h),
// each configured from its own settings.
void configure_capabilities() {
  zv_table& t = table();
  if constexpr (caps::kFs) fs::configure(process::setting(wires::row(ZV_WIRE_FS).resources));
  if constexpr (caps::kBroker)
    if (allowed(ZV_WIRE_BROKER))
      broker::configure(process::setting(wires::row(ZV_WIRE_BROKER).resources));
  if constexpr (caps::kNet)
    net::configure(net::enabled(t.allow),
                   allowed(ZV_WIRE_NET_SEND_FILE) && allowed(ZV_WIRE_FS) && fs::root_count() > 0);
  if constexpr (caps::kSpawn)
    if (allowed(ZV_WIRE_SPAWN)) spawn::configure(fs::first_directory_root());
  // Send-file has no flag to keep a closed peer from raising SIGPIPE (the
  // other writes pass MSG_NOSIGNAL); ignored here, after the spawn server
  // has taken the disposition its programs get.
  if constexpr (caps::kNet)
    if (allowed(ZV_WIRE_NET_SEND_FILE)) limits::ignore_sigpipe();
}

// Isolation, in this order: the trap handler, the run's stack (the last area
// reserved), resource limits, Landlock, the system-call filter.
u8* isolate() {
  start::State& st = start::state;
  limits::install_trap_handler((u64)(uptr)table().signal_handler, (u64)(uptr)&zevo_hangup_handler);
  st.stack_bytes = limits::stack_bytes();
  u8* stack_top = limits::reserve_stack(st.stack_bytes);
  st.stack_top = (i64)(uptr)stack_top;
  limits::apply_resource_limits(st.stack_bytes);
  limits::apply_landlock(landlock_policy());
  limits::install_filter(filter_policy());
  // A test's probe that the filter is in force: a call no grant admits.
  if (start::state.sandbox_probe) sys::socket(kernel::AF_INET, kernel::SOCK_STREAM, 0);
  return stack_top;
}

// Calls the entry on the run's stack; returns its result.
i64 run(const u8* code, const runner::Command& run, u8* stack_top) {
  zv_table& t = table();
  zv_entry entry = zevo_app_entry;
  if (t.run_mode == 1) entry = (zv_entry)(uptr)(code + run.offset);
  if (t.run_mode == 2) entry = (zv_entry)(uptr)(code + t.payload_entry_offset);
  EntryCall call{entry, &t, start::state.entry_args, 0};
  arch::zevo_call_on_stack(call_entry, &call, stack_top);
  return call.result;
}

// The end of a run whose entry returned: what is held is released, standard
// output written, the reports given. Also the reload's end (SIGHUP).
ZEVO_NORETURN void finish(i64 result) {
  if constexpr (caps::kFs)
    if (fs::release_held_append() != 1) trap::plain();
  if (io::flush_stdout() != 1) {
    explain::cause("cannot write standard output", nullptr, 0, nullptr, io::state.last_error);
    trap::plain();
  }
  start::write_usage_report();
  start::report_result(result);
}

// A check (--check) instead of isolation and a run: the isolation settings
// and what the kernel offers for them, then the program's own check (its
// entry, which sees "--check" as its first argument) with nothing isolated.
// Status 0 when no problem was found, else 2; no result report.
ZEVO_NORETURN void check(const u8* code, const runner::Command& command) {
  limits::check_isolation();
  start::State& st = start::state;
  st.stack_bytes = limits::stack_bytes();
  u8* stack_top = limits::reserve_stack(st.stack_bytes);
  st.stack_top = (i64)(uptr)stack_top;
  const i64 result = run(code, command, stack_top);
  if (io::flush_stdout() != 1) explain::problem(2, "cannot write standard output");
  io::exit(explain::state.problems > 0 || result != 0 ? 2 : 0);
}

}  // namespace

extern "C" void zevo_hangup_handler(int signo, const void*, void* context) {
  if (io::defer_ending(signo, context)) return;
  undo::run();
  io::finish_within(io::kEndFlushMs);
  io::limit_writes(io::kEndFlushMs);
  finish(0);
}

// The start-up sequence, one named step at a time.
extern "C" ZEVO_NORETURN void zevo_start(i64* sp);
extern "C" void zevo_start(i64* sp) {
  take_process(sp);
  answer_version();
  explain::configure(asks_check());
  const runner::Command command = take_command_line(sp);
  reserve_areas();
  fs::capture_working_directory();
  publish_addresses();
  read_allow_set(command);
  const u8* code = load_code(command);
  read_fuel();
  read_report_flags();
  configure_capabilities();
  if (explain::state.checking) check(code, command);
  u8* stack_top = isolate();
  finish(run(code, command, stack_top));
}
