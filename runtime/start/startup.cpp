// The start-up sequence and the end of a run. One straight pass; every path
// ends in an exit of the process.
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/result.h"
#include "runtime/start/sys.h"
#include "runtime/start/text.h"

using namespace zevo;

// The application's entry (normal mode), chosen per program in table.cpp.
extern "C" zv_entry const zevo_app_entry;
// Program image (code and read-only data), from the linker script.
extern "C" const unsigned char __zevo_image_start[];
extern "C" const unsigned char __zevo_image_end[];

namespace {

const char* env_value(const char* name) { return env::lookup(G().envp, name); }
bool env_present(const char* name) { return env_value(name) != nullptr; }

void reserve_areas() {
  Globals& g = G();
  g.pair_table = (i64*)io::reserve(256 * kMiB);
  g.validated_flags = io::reserve(16 * kMiB);
  g.string_pool = io::reserve(256 * kMiB);
  g.vector_table = (i64*)io::reserve(64 * kMiB);
  g.item_arena = (i64*)io::reserve(2048 * kMiB);
  g.stdout_buf = io::reserve(kStdoutCapacity);
  if (g.text_scratch == nullptr) g.text_scratch = io::reserve(16 * kKiB);
  g.canon_path = io::reserve(8 * kKiB);
  g.held_append_path = io::reserve(4 * kKiB);
  g.root_paths = io::reserve(64 * kKiB);
  g.cwd_buf = io::reserve(4 * kKiB);
  g.byte_scratch = io::reserve(kByteScratchCapacity);
  g.held_append_fd = -1;
  g.scope_stack = (i64*)io::reserve(16 * kKiB);
  g.region_numbers = (i64*)io::reserve(32 * kMiB);
  g.region_table = (i64*)io::reserve(64 * kMiB);
  g.linkweb = (i64*)io::reserve(96 * kKiB);
}

void capture_cwd() {
  Globals& g = G();
  i64 r = sys::getcwd((char*)g.cwd_buf, 4096);
  g.cwd_len = (r >= 2 && g.cwd_buf[0] == '/') ? text::length((const char*)g.cwd_buf) : 0;
}

void publish_addresses() {
  zv_table& t = T();
  Globals& g = G();
  t.ready = 11;
  // The image length is a link-time difference that cannot be written into
  // the data image as a constant; it is taken here, before any code uses it.
  if (t.run_mode == 0) t.image_length = __zevo_image_end - __zevo_image_start;
  t.pair_count_addr = &g.pair_count;
  t.pair_table = g.pair_table;
  t.validated_flags = g.validated_flags;
  t.vector_count_addr = &g.vector_count;
  t.vector_table = g.vector_table;
  t.item_arena = g.item_arena;
}

void read_fuel() {
  env::Fuel f = env::read_fuel(env_value("ZEVO_FUEL="));
  if (f.error == env::FuelError::kNotPositive)
    io::message_exit(env::kFuelMessageA, sizeof(env::kFuelMessageA) - 1, 2);
  if (f.error == env::FuelError::kTooLarge)
    io::message_exit(env::kFuelMessageB, sizeof(env::kFuelMessageB) - 1, 2);
  G().fuel_budget = f.budget;
  G().fuel_metered = f.metered;
  T().fuel = f.budget;
}

}  // namespace

extern "C" ZEVO_NORETURN void zevo_start(i64* sp) {
  Globals& g = G();
  zv_table& t = T();

  // 1-3: arguments, environment, runner command line.
  const i64 mode = t.run_mode;
  const i64 c = sp[0];
  char** argv0 = (char**)(sp + 1);
  g.argc = c > 0 ? c - 1 : 0;
  g.argv = argv0 + 1;
  g.envp = argv0 + (c > 0 ? c : 0) + 1;
  g.initial_sp = (i64)(uptr)sp;
  RunnerCommand runner{};
  if (mode == 1) runner = runner_check_command_line(c, argv0);

  // 4-6: memory, working directory, interface table.
  reserve_areas();
  capture_cwd();
  publish_addresses();

  // 7-11: allow set, command mode, payload, fuel, report flags.
  u64 allow[4] = {0, 0, 0, 0};
  if (!env::fill_allow(mode == 1 ? runner.allow : env_value("ZEVO_ALLOW="), allow)) io::exit(2);
  for (int i = 0; i < 4; i++) t.allow[i] = allow[i];
  g.command_mode = mode == 1 ? env_present("ZEVO_COMMAND=") : 1;
  const u8* code_base = nullptr;
  if (mode == 1) {
    code_base = runner_load_payload(runner.path);
    if (runner.offset >= t.image_length) runner_usage(2);
  } else if (mode == 2) {
    code_base = t.payload_base;
    t.image_base = t.payload_base;
    t.image_length = t.payload_length;
  }
  read_fuel();
  g.structured_report = env_present("ZEVO_STRUCTURED_REPORT=");

  // 12-15: capabilities.
  fs_configure(env_value("ZEVO_CAP_RESOURCES_35="));
  broker_configure(env_value("ZEVO_CAP_RESOURCES_42="));
  net_configure();
  spawn_configure();

  // 16-20: isolation.
  trap::install_handler();
  limits_apply(g.initial_sp);
  filter_install();
  if (env_present("ZEVO_SANDBOX_PROBE=")) sys::socket(2 /* AF_INET */, 1 /* SOCK_STREAM */, 0);

  // 21-22: run.
  g.arena_use_report = env_present("ZEVO_ARENA_USE=");
  zv_entry entry = zevo_app_entry;
  if (mode == 1) entry = (zv_entry)(code_base + runner.offset);
  if (mode == 2) entry = (zv_entry)(code_base + t.payload_entry_offset);
  const i64* a = g.entry_args;
  i64 result = entry(&t, a[0], a[1], a[2], a[3], a[4]);

  // 23-26: end of run.
  if (fs_release_held_append() != 1) trap::plain();
  if (io::flush_stdout() != 1) trap::plain();
  trap::write_usage_report();
  report_result(result);
}
