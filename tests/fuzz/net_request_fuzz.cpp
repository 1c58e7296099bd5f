// Fuzz target: the request grammar of wires 43..49. Every request either
// parses into a request that the operation can act on, or is refused with
// exactly one reason; nothing else may happen (sanitizers watch the rest).
#include "runtime/caps/net/parse.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

using namespace zevo;

// Room for a write's bytes, or a wait's entries (at most one per two bytes)
// and its marks of the handles seen.
static u8 g_data[net::kDataBytes];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 2) return 0;
  // First byte: the wire; next up to 16: the handle table; the rest: the request.
  const i64 wire = 43 + in[0] % 7;
  i64 kind[net::kHandles] = {};
  size_t k = 1;
  for (i64 i = 0; i < net::kHandles && k < size - 1; i++, k++) kind[i] = in[k] % 3;
  const u8* s = in + k;
  const i64 n = (i64)(size - k);
  const i64 listen[2] = {(0x7f000001ll << 16) | 80, 18714};
  const i64 dial[1] = {(0x7f000001ll << 16) | 81};
  const net::Tables st{2, {listen[0], listen[1]}, 1, {dial[0]}, net::kHandles, kind};
  net::Request r;
  const net::Reason why = net::check_request(wire, s, n, st, g_data, &r);
  if (why == net::Reason::kTooLong) {
    if (n <= net::kMaxRequest) abort();
    return 0;
  }
  if (why != net::Reason::kNone) {
    if (net::reason_text(why) == nullptr) abort();
    return 0;
  }
  // Accepted: everything the operation relies on holds.
  switch (r.op) {
    case net::Op::kListen:
    case net::Op::kDial: {
      const i64* g = r.op == net::Op::kListen ? listen : dial;
      i64 gc = r.op == net::Op::kListen ? 2 : 1;
      if (!net::is_granted(g, gc, r.endpoint)) abort();
      if (r.op == net::Op::kDial && (r.timeout < 0 || r.timeout > net::kMaxTimeout)) abort();
      if (r.slot < 0 || r.slot >= net::kHandles || kind[r.slot] != net::kFree) abort();
      for (i64 i = 0; i < r.slot; i++)
        if (kind[i] == net::kFree) abort();
      break;
    }
    case net::Op::kAccept:
      if (kind[r.handle - 1] != net::kListener) abort();
      if (r.timeout < 0 || r.timeout > net::kMaxTimeout) abort();
      if (r.slot < 0 || kind[r.slot] != net::kFree) abort();
      break;
    case net::Op::kRead:
      if (kind[r.handle - 1] != net::kConnection) abort();
      if (r.limit < 1 || r.limit > net::kMaxBytes) abort();
      if (r.timeout < 0 || r.timeout > net::kMaxTimeout) abort();
      break;
    case net::Op::kWrite:
    case net::Op::kClose:
      if (r.handle < 1 || r.handle > net::kHandles || kind[r.handle - 1] != net::kConnection)
        abort();
      if (r.op == net::Op::kWrite && (r.bytes < 1 || r.bytes > net::kMaxBytes)) abort();
      break;
    case net::Op::kWait: {
      if (r.timeout < 0 || r.timeout > net::kMaxTimeout) abort();
      const auto* e = (const net::WaitEntry*)g_data;
      bool named[net::kHandles] = {};
      for (i64 i = 0; i < r.entries; i++) {
        if (e[i].handle < 1 || e[i].handle > net::kHandles) abort();
        const i64 k = kind[e[i].handle - 1];
        if (k == net::kFree || (e[i].write && k != net::kConnection)) abort();
        // Each open handle at most once: never more entries than handles open.
        if (named[e[i].handle - 1]) abort();
        named[e[i].handle - 1] = true;
      }
      break;
    }
    case net::Op::kHandles:
      if (n != 7 || wire != 48) abort();
      break;
    case net::Op::kSendOpen:
    case net::Op::kSendStep:
      if (r.handle < 1 || r.handle > net::kHandles || kind[r.handle - 1] != net::kConnection)
        abort();
      if (r.op == net::Op::kSendOpen &&
          (r.path_at < 2 || r.path_at >= n || s[r.path_at - 1] != ' '))
        abort();
      break;
  }
  return 0;
}
