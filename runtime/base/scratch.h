// Working storage shared by the whole runtime, used by one operation at a
// time and holding nothing between operations:
// - the text scratch buffer, four 4 KiB areas: text (every formatted line),
//   report (the usage line, the filesystem's open record), kernel records
//   (signal action, file status, alternate stack), work (limits, filter,
//   timer, digest, network and spawn records, clock and entropy);
// - the byte scratch buffer (8 MiB): contiguous bytes for byte vectors and
//   capability data.
#pragma once
#include "runtime/base/types.h"

namespace zevo {

namespace scratch {
inline constexpr i64 kAreaBytes = 4096;
inline constexpr i64 kTextBytes = 4 * kAreaBytes;
inline constexpr i64 kByteBytes = 8 * kMiB;

struct State {
  u8* text;   // kTextBytes
  u8* bytes;  // kByteBytes
};
extern State state;

// Reserves the text scratch buffer if start-up has not yet (messages that
// can come before the reservations).
void ensure_text();
}  // namespace scratch

inline u8* text_area() { return scratch::state.text; }
inline u8* report_area() { return scratch::state.text + scratch::kAreaBytes; }
inline u8* kernel_record_area() { return scratch::state.text + 2 * scratch::kAreaBytes; }
inline u8* work_area() { return scratch::state.text + 3 * scratch::kAreaBytes; }
inline u8* byte_scratch() { return scratch::state.bytes; }

}  // namespace zevo
