// Spawning as data: the configuration lists, the request grammar, the program
// match, the argument and environment lists, the channel frames and the
// result text. Pure: no system calls and no global state; the spawn server
// and the wire-20 operation call these with their own buffers.
#pragma once
#include "runtime/base/types.h"

namespace zevo::spawn {

// Configuration capacities.
inline constexpr i64 kMaxPrograms = 16;
inline constexpr i64 kProgramSlot = 4096;  // path of 2..4095 bytes + NUL
inline constexpr i64 kMaxEnvNames = 16;
inline constexpr i64 kEnvSlot = 256;  // name of 1..255 bytes + NUL

// Request and reply limits.
inline constexpr i64 kMaxRequest = 65536;
inline constexpr i64 kMaxReply = 32768;  // largest reply frame the runtime accepts
inline constexpr i64 kMaxName = 4095;
inline constexpr i64 kMaxSeparators = 32;
inline constexpr i64 kMaxArgBlock = 4096;  // name and argument bytes plus one NUL each
inline constexpr i64 kMaxEnvEntries = 64;
inline constexpr i64 kOutputBudget = 16384;
inline constexpr i64 kOutputWindow = kOutputBudget + 1;
// Standard error: the first 16,384 bytes reach the runtime's standard error,
// the rest is read and dropped.
inline constexpr i64 kErrorBudget = 16384;

inline constexpr char kArgSep[] = "ARG_SEP";
inline constexpr i64 kArgSepLen = 7;

// Reply tags.
inline constexpr u8 kTagAnswer = 'A', kTagRefused = 'R', kTagMalformed = 'M';

// Refusal codes.
inline constexpr i64 kArgvBudget = 0, kNotGranted = 1, kLookupDenied = 2, kOutputOver = 3,
                     kTimeout = 4, kExecFailed = 5, kIsolation = 6, kSetupFailed = 7;

// Child stages (exec status record = stage * 4096 + error): the program's
// own steps before exec, the reaper's fork of it (in a PID namespace) and the
// Landlock signal scope (without one).
inline constexpr i64 kStageRedirect = 0, kStageCloexec = 1, kStageNoNewPrivs = 2, kStageChdir = 3,
                     kStageExec = 4, kStageFork = 5, kStageScope = 6;

// ---- Configuration --------------------------------------------------------

// Program path rule: 2..4095 bytes, a leading "/", non-empty components
// that are neither "." nor "..". (The duplicate test is the list's.)
bool valid_program_path(const u8* p, i64 n);
// Variable name rule: 1..255 bytes, no "=".
bool valid_env_name(const u8* p, i64 n);

// The list rule for ZEVO_CAP_RESOURCES_20 (programs) and ZEVO_SPAWN_ENV
// (names): nullptr or "" leaves the list empty; otherwise items cut at every
// ":", each checked and copied NUL-terminated into its slot. False for a
// seventeenth item, an item breaking its rule or (programs) a duplicate.
bool read_programs(const char* value, u8* table, i64* lens, i64* count);
bool read_env_names(const char* value, u8* names, i64* lens, i64* count);

// True when the last components (bytes after the last "/") of the granted
// paths are pairwise distinct.
bool last_components_distinct(const u8* table, const i64* lens, i64 count);

// ---- Requests ---------------------------------------------------------------

struct Grants {
  const u8* programs;  // kMaxPrograms slots of kProgramSlot bytes
  const i64* program_len;
  i64 program_count;
  i64 path_lookup;
};

enum class Verdict { kRun, kMalformed, kRefused };

struct Decision {
  Verdict verdict;
  i64 code;        // refusal code when refused
  i64 program;     // table index when run
  i64 separators;  // number of "ARG_SEP" words
};

// Checks a request (n <= kMaxRequest) in order: NUL byte or a name that is
// empty or over 4095 bytes (malformed); more than 32 separators or an
// argument block over 4096 bytes (code 0); no granted program (code 1, or 2
// for a bare name while path lookup is off).
Decision check_request(const u8* req, i64 n, const Grants& g);

// Index of the granted program that `name` names, or -1: a name with "/"
// must equal a granted path; a bare name matches a last component only when
// path lookup is on. First match in table order.
i64 find_program(const u8* name, i64 n, const Grants& g);

// Cuts a checked request at every separator into the name and the
// arguments, copies each NUL-terminated into `area` (kMaxArgBlock bytes) and
// lists their starts in `list` (kMaxSeparators + 2 entries), ending with a
// null entry. Returns the number of pieces.
i64 build_arguments(const u8* req, i64 n, u8* area, const char** list);

// Lists the start-up environment entries whose name (bytes before the first
// "=") is on the pass list, in environment order, at most 64, then a null
// entry. `list` has kMaxEnvEntries + 1 entries. Returns the count.
i64 build_environment(char* const* envp, const u8* names, const i64* lens, i64 count,
                      const char** list);

// ---- Child results ------------------------------------------------------------

inline u64 exec_record(i64 stage, i64 error) { return (u64)(stage * 4096 + error); }
// The refusal code for a child that failed at record / 4096: exec failure,
// isolation (close-on-exec, no-new-privileges, signal scope) or setup failure.
i64 stage_refusal(u64 record);
// Exit code from a wait status: -1 for a signal death, else bits 8..15.
i64 exit_code(i64 wait_status);

// The process ids in the n bytes of a children list (/proc/P/task/T/children:
// each id followed by a space), at most max of them into out. A number must
// be followed by a non-digit to count: one cut off at the end of the text is
// skipped. Returns the count.
i64 read_pids(const u8* s, i64 n, i64* out, i64 max);

// ---- Frames -------------------------------------------------------------------

inline void put_le32(u8* p, u32 v) {
  p[0] = (u8)v;
  p[1] = (u8)(v >> 8);
  p[2] = (u8)(v >> 16);
  p[3] = (u8)(v >> 24);
}
inline u32 get_le32(const u8* p) {
  return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}
inline void put_le64(u8* p, u64 v) {
  for (int i = 0; i < 8; i++) p[i] = (u8)(v >> (8 * i));
}
inline u64 get_le64(const u8* p) {
  u64 v = 0;
  for (int i = 0; i < 8; i++) v |= (u64)p[i] << (8 * i);
  return v;
}

// Whole reply frames; each returns its length in bytes.
i64 malformed_frame(u8* buf);          // 5 bytes
i64 refusal_frame(u8* buf, i64 code);  // 6 bytes
// The head of an answer frame whose output (output_len bytes) follows it:
// length, tag, exit code in decimal and a line feed. At most 9 bytes.
inline constexpr i64 kMaxAnswerHead = 9;
i64 answer_head(u8* buf, i64 code, i64 output_len);

// How the runtime process takes a reply frame of m bytes (tag first).
enum class Reply { kAnswer, kRefusal, kPlainTrap };
Reply classify_reply(const u8* body, i64 m);

// What a refusal means, for the explanation ("the spawn request \"...\"" + it).
const char* refusal_explanation(i64 code);
// The reason of a refusal code; codes above 7 read as setup failure.
const char* refusal_reason(i64 code);
inline constexpr char kCapabilityName[] = "process/spawn";

}  // namespace zevo::spawn
