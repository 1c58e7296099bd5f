// Network capability (wires 43..47): grants read at start-up, and listen,
// accept, dial, read, write and close over non-blocking IPv4 TCP sockets.
#pragma once
#include "runtime/base/types.h"
#include "runtime/caps/net/parse.h"

namespace zevo::net {

struct State {
  Tables tables;       // grant lists and the handle kinds
  i64 kind[kHandles];  // storage of tables.kind
  i64 fd[kHandles];    // descriptor of each handle, -1 when free
};
extern State state;

// Reads the listen and dial grants (status 2 when malformed) when the
// network is enabled; sets up the empty handle table either way.
void configure(bool enabled);
// The operations of wires 43..47.
i64 operation(i64 wire, i64 request);

}  // namespace zevo::net
