// Explanations: with ZEVO_EXPLAIN=1 the runtime writes one line on standard
// error, starting "zevo: ", before every trap report and every exit with
// status 1 or 2, naming the cause in an operator's words: the setting and
// its bad value, the wire missing from ZEVO_ALLOW, the path or endpoint and
// the error of a failed operation, the system call refused by the filter,
// the limit reached. Without the variable nothing here writes a byte.
//
// Failing code records its cause just before it traps or exits; the trap
// report and the exits print what was recorded (or what the signal alone
// tells). Recording is cheap and happens whether or not explanations are on.
#pragma once
#include "runtime/base/types.h"

namespace zevo::explain {

inline constexpr i64 kDetailBytes = 512;

struct State {
  bool on;           // ZEVO_EXPLAIN on, or a check (--check)
  bool checking;     // a check (--check): problems are counted, the run goes on
  i64 problems;      // problems a check found
  const char* what;  // the cause, a fixed text; nullptr: nothing recorded
  bool has_detail;
  u8 detail[kDetailBytes];  // what it concerns (a path, a value), copied
  i64 detail_len;
  bool cut;           // the detail was longer and is shown cut
  bool bare;          // the detail is shown without quotes (a number)
  const char* after;  // fixed text after the detail, or nullptr
  i64 err;            // error number of the failed call, 0 for none
};
extern State state;

// Reads ZEVO_EXPLAIN from the process environment (a flag: env::read_flag).
// A malformed value turns explanations on and ends with status 2, naming it.
// With explanations on, every ZEVO_ name that no setting has is named, with
// the setting it most likely meant. `checking`: the run is a check, with
// explanations on whatever the setting.
void configure(bool checking);

// Records a cause: `what`, then the detail bytes in quotes when given, then
// `after`, then the error's name and meaning when err > 0. A later record
// replaces an earlier one.
void cause(const char* what, const u8* detail = nullptr, i64 n = 0, const char* after = nullptr,
           i64 err = 0);
inline void cause(const char* what, const char* detail, const char* after = nullptr, i64 err = 0);
// A cause whose detail is a decimal number.
void cause_number(const char* what, i64 number, const char* after = nullptr);

// A request that breaks the form of its wire: "<name> takes <form>", then
// `rule` when given (what it broke, such as " (MAX-BYTES from 1 to 16384)"),
// then ", not" and the request in quotes; name and form from the wire's row
// (runtime/contract/wires.h). The text lives here until the next record.
void cause_form(i64 wire, const u8* request, i64 n, const char* rule = nullptr);

// Writes the explanation line for what was recorded, when explanations are
// on; nothing otherwise. The line carries the version.
void say();
// A line at once, for what does not end the run (a root skipped at start):
// written when explanations are on, the recorded cause left as it was.
void note(const char* what, const u8* detail, i64 n, const char* after, i64 err = 0);
// A line of the application's own text.
void note(const u8* text, i64 n);
// A line at once for the cause just recorded, which is then forgotten (a
// failure that does not end the run, such as a file that cannot be served).
void say_and_forget();
// Records the cause, says it and exits with the status (1 or 2).
ZEVO_NORETURN void exit(i64 status, const char* what, const char* detail = nullptr,
                        const char* after = nullptr);
// A problem with the configuration: in a check the line is written and
// counted and the caller goes on (with what the setting means when absent);
// otherwise exit(status, ...).
void problem(i64 status, const char* what, const char* detail = nullptr,
             const char* after = nullptr, i64 err = 0);
// The same for the cause just recorded.
void problem(i64 status);

// Pure helpers, unit-tested: the name of an error number ("ENOENT") and its
// meaning ("no such file or directory"); nullptr for an unknown number.
const char* errno_name(i64 err);
const char* errno_text(i64 err);
// Formats the line "zevo: " + text + " (" + version + ")\n" from the
// recorded parts into buf (room for kLineBytes); returns the length.
inline constexpr i64 kLineBytes = 1024;
i64 format_line(u8* buf, const State& s, const char* version);

inline void cause(const char* what, const char* detail, const char* after, i64 err) {
  i64 n = 0;
  if (detail != nullptr)
    while (detail[n] != 0) n++;
  cause(what, (const u8*)detail, n, after, err);
}

}  // namespace zevo::explain
