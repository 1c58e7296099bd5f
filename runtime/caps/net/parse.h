// The network's pure logic: decimal fields, endpoints, grant lists, the
// request grammar of the network wires with every refusal reason in the order the
// operations check them, the wait reply, and deadline arithmetic for the
// readiness wait. No system calls, no global state.
#pragma once
#include "runtime/base/types.h"

namespace zevo::net {

// Handle table: 16 entries unless ZEVO_NET_HANDLES says otherwise.
inline constexpr i64 kHandles = 16;
inline constexpr i64 kMaxHandles = 65536;
inline constexpr i64 kMaxGrants = 16;
inline constexpr i64 kMaxRequest = 65536;
inline constexpr i64 kMaxTimeout = 30000;
inline constexpr i64 kMaxBytes = 16384;
inline constexpr i64 kWriteStallMs = 1000;

enum : i64 { kFree = 0, kListener = 1, kConnection = 2 };

// 1 to 19 ASCII digits, saturating at 2^63 - 1; -1 when invalid.
i64 parse_field(const u8* s, i64 n);

// a.b.c.d:port packed as (address << 16) | port; -1 when invalid.
i64 parse_endpoint(const u8* s, i64 n);
// Canonical text of a packed endpoint (no leading zeros); returns its length
// (at most 21).
i64 format_endpoint(u8* buf, i64 endpoint);
inline u32 endpoint_address(i64 e) { return (u32)((u64)e >> 16); }
inline u16 endpoint_port(i64 e) { return (u16)(e & 0xffff); }

// A comma-separated grant list into slots[0..15]. Empty text (or nullptr)
// leaves the list empty. False for an empty or malformed item, or a 17th.
bool parse_grants(const char* text, i64 slots[kMaxGrants], i64* count);
bool is_granted(const i64* slots, i64 count, i64 endpoint);

// Network enabled: a wire of the network capability is in the allow set.
bool enabled(const u64 allow[4]);

// ZEVO_NET_HANDLES: nullptr gives kHandles; a decimal 1..kMaxHandles, else -1.
i64 read_handle_count(const char* text);

enum class Op {
  kListen,
  kAccept,
  kDial,
  kRead,
  kWrite,
  kClose,
  kWait,
  kHandles,  // the wait's query of the table's size: the request "handles"
  kSendOpen,
  kSendStep
};

enum class Reason {
  kNone,
  kTooLong,  // longer than 65536 bytes: a plain trap, not a capability line
  kMalformed,
  kNotGranted,
  kOutOfRange,
  kNotOpen,
  kHandleBudget,
  kByteBudget,
  kTimeoutBudget,
};
// "net/malformed-request" etc.; nullptr for kNone and kTooLong.
const char* reason_text(Reason r);
// Operation name in the capability line: the wire's name in the wire table
// ("net/write" for a close too); nullptr for a wire that is not the network's.
const char* op_name(i64 wire);

// The run's grant lists and handle table, as the operations read them.
struct Tables {
  i64 listen_count;
  i64 listen[kMaxGrants];
  i64 dial_count;
  i64 dial[kMaxGrants];
  i64 handles;  // entries in kind (handle h is entry h - 1)
  i64* kind;    // kFree, kListener or kConnection
};

struct Request {
  Op op;
  i64 handle;    // 1..handles (accept, read, write, close)
  i64 endpoint;  // listen, dial
  i64 limit;     // read: byte limit
  i64 timeout;   // accept, dial, read: milliseconds
  i64 bytes;     // write: decoded byte count at the caller's data buffer
  i64 slot;      // listen, dial, accept: lowest free entry, 0-based
  i64 entries;   // wait: number of WaitEntry records at the caller's data buffer
  i64 path_at;   // send-file open: the path is the request's bytes from here
};

// One entry of a wait (ZV_WIRE_NET_WAIT): a handle and the direction it waits for.
struct WaitEntry {
  i64 handle;
  i64 write;  // 0: readable (a connection's data or a listener's client), 1: writable
};

// Where a wait's check marks the handles it has seen, in the caller's data
// buffer: after the room for the most entries a request can hold, one bit
// per handle of the largest table. kDataBytes is the room check_request
// needs there.
inline constexpr i64 kWaitMarksAt = (i64)sizeof(WaitEntry) * (kMaxRequest / 2);
inline constexpr i64 kDataBytes = kWaitMarksAt + kMaxHandles / 8;

// Checks the request of a network wire against the grammar, the limits, the
// grant lists and the handle table; fills r when the answer is kNone. A
// write's data is decoded into data (room for kMaxBytes bytes); a wait's
// entries are written there as WaitEntry records (at most kMaxRequest / 2),
// and its check of duplicate handles uses the marks at kWaitMarksAt (data
// has room for kDataBytes).
Reason check_request(i64 wire, const u8* s, i64 n, const Tables& st, u8* data, Request* r);

// The reply of a wait: the monotonic clock in milliseconds when the wait
// ended, then a space and the entry for each ready one, in request order
// ("1234 3r 7w"). ready[i] tells whether entries[i] is ready. Returns the
// length; buf has room for 20 + 22 bytes per entry.
i64 format_wait_reply(u8* buf, i64 now_ms, const WaitEntry* entries, const u8* ready, i64 n);

// Outcome of a connection attempt from its error number (0 = connected).
enum class DialOutcome { kConnected, kRefused, kUnreachable };
DialOutcome dial_outcome(i64 err);

// Deadline arithmetic of the readiness wait (milliseconds).
inline i64 to_ms(i64 sec, i64 nsec) { return sec * 1000 + nsec / 1000000; }
inline i64 remaining_ms(i64 deadline, i64 now) { return deadline > now ? deadline - now : 0; }
inline i64 remaining_sec(i64 rem) { return rem / 1000; }
inline i64 remaining_nsec(i64 rem) { return (rem % 1000) * 1000000; }

}  // namespace zevo::net
