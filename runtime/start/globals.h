// The runtime's state: the interface table followed by the global slots, one
// record at the start of the program's writable data. Every slot starts at 0
// (the table's operation slots and fixed words come from the data image).
#pragma once
#include "runtime/base/types.h"
#include "runtime/interface/zevo.h"

namespace zevo {

inline constexpr int kMaxRoots = 16;
inline constexpr int kMaxNetGrants = 16;
inline constexpr int kMaxNetHandles = 16;
inline constexpr int kMaxSpawnPrograms = 16;
inline constexpr int kMaxSpawnEnvNames = 16;

struct Globals {
  // Values (arenas, handles, string pool).
  i64* pair_table;           // two words per pair, pair 1 first
  i64 pair_count;            // :pairs
  u8* validated_flags;       // one byte per pair
  u8* string_pool;
  i64 pool_used;             // :string-pool-bytes
  i64* vector_table;         // two words per vector, vector 1 first
  i64 vector_count;          // :vectors
  i64* item_arena;
  i64 items_used;            // :vector-items
  // Arguments and environment.
  i64 argc;                  // arguments after the program name (runner: guest arguments)
  char** argv;               // first argument after the program name
  char** envp;
  // Output.
  u8* stdout_buf;
  i64 stdout_fill;
  // Filesystem: held append descriptor.
  i64 held_append_fd;        // -1 when nothing is held
  u8* held_append_path;
  i64 held_append_path_len;
  u8* root_paths;            // 16 slots of 4096 bytes
  // Reporting and fuel.
  i64 structured_report;
  i64 fuel_budget;
  i64 fuel_metered;
  u8* cwd_buf;
  i64 cwd_len;
  u8* text_scratch;          // 16 KiB: text, report, kernel record and work areas
  u8* canon_path;
  i64 pending_budget;        // 0 none; first code wins
  i64 pending_value;         // 0 none; first code wins
  u8* byte_scratch;          // 8 MiB
  i64 command_mode;
  u8* alt_stack;
  // Usage counters.
  i64 conj_count, conj_tail_count, conj_copy_count, copied_words;
  i64 string_copied_bytes;
  i64 arena_use_report;
  // Broker channel.
  i64 broker_write_fd, broker_read_fd;
  // Runner and loader.
  i64 entry_args[5];
  // Filesystem root table.
  i64 root_len[kMaxRoots];
  i64 root_fd[kMaxRoots];
  i64 root_count;
  i64 selected_root;
  // Scopes and regions.
  i64* scope_stack;          // 256 marks
  i64 scope_depth;
  i64* region_numbers;       // one word per vector
  i64* region_table;         // two words per region
  i64 region_count, conj_region_count, reserved_words, scope_releases;
  // Linkweb store.
  i64* linkweb;
  i64 linkweb_count;
  // Clock.
  i64 last_monotonic;
  // Network: the grant lists (a count, then endpoints address << 16 | port),
  // the enabled flag and the handle table (kind 0 free, 1 listener,
  // 2 connection; descriptor, -1 once closed). Handle h is entry h - 1.
  i64 listen_count;
  i64 listen_grants[kMaxNetGrants];
  i64 dial_count;
  i64 dial_grants[kMaxNetGrants];
  i64 net_enabled;
  i64 net_kind[kMaxNetHandles];
  i64 net_fd[kMaxNetHandles];
  // Spawn configuration: the program grant table (16 slots of 4096 bytes,
  // each path NUL-terminated), the environment pass list (16 slots of 256
  // bytes), their lengths and counts, and the path lookup switch.
  u8* spawn_programs;
  u8* spawn_env_names;
  i64 spawn_program_len[kMaxSpawnPrograms];
  i64 spawn_env_len[kMaxSpawnEnvNames];
  i64 spawn_program_count;
  i64 spawn_env_count;
  i64 spawn_path_lookup;
  i64 spawn_request_fd;      // runtime -> spawn server
  i64 spawn_reply_fd;        // spawn server -> runtime
  i64 spawn_server_pid;
  // Start-up bookkeeping not named elsewhere.
  i64 initial_sp;            // initial stack position (resource limits probe below it)
};

// The interface table and the global slots, in this order, at the start of
// the writable data (see the linker script).
struct RuntimeData {
  zv_table table;
  Globals g;
};
static_assert(__builtin_offsetof(RuntimeData, g) == 1024);

extern "C" __attribute__((section(".data.zevo_table"))) RuntimeData zevo_data;

inline zv_table& T() { return zevo_data.table; }
inline Globals& G() { return zevo_data.g; }

// Sizes of the memory areas.
inline constexpr i64 kKiB = 1024, kMiB = 1024 * 1024;
inline constexpr i64 kPairCapacity = 1ll << 24;
inline constexpr i64 kPoolCapacity = 1ll << 28;
inline constexpr i64 kVectorCapacity = 1ll << 22;
inline constexpr i64 kItemCapacity = 1ll << 28;
inline constexpr i64 kRegionCapacity = 1ll << 22;
inline constexpr i64 kScopeCapacity = 256;
inline constexpr i64 kLinkwebCapacity = 4096;
inline constexpr i64 kStdoutCapacity = 64 * kKiB;
inline constexpr i64 kByteScratchCapacity = 8 * kMiB;
inline constexpr i64 kAltStackSize = 64 * kKiB;

// The four 4 KiB areas of the text scratch buffer.
inline u8* text_area() { return G().text_scratch; }
inline u8* report_area() { return G().text_scratch + 4096; }
inline u8* kernel_record_area() { return G().text_scratch + 8192; }
inline u8* work_area() { return G().text_scratch + 12288; }

}  // namespace zevo
