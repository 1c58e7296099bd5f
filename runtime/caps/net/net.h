// Network capability (the ZV_WIRE_NET_* wires): grants read at start-up, and listen,
// accept, dial, read, write and close over non-blocking IPv4 TCP sockets, a
// wait for readiness on several handles at once, and sending a file's bytes
// to a connection without a copy through the string pool.
#pragma once
#include "runtime/base/listeners.h"
#include "runtime/base/types.h"
#include "runtime/caps/net/parse.h"

namespace zevo::net {

// Listening sockets inherited by socket activation (LISTEN_FDS).
inline constexpr i64 kMaxInherited = listeners::kMax;

struct State {
  Tables tables;   // grant lists and the handle kinds
  i64* fd;         // descriptor of each handle, -1 when free
  i64* file_fd;    // send-file: the file attached to a connection, -1 when none
  i64* file_left;  // send-file: bytes of the attached file still to send; -1: it failed
  // Storage of the default 16 handles; a larger table is reserved.
  i64 kind_16[kHandles], fd_16[kHandles], file_fd_16[kHandles], file_left_16[kHandles];
  // Inherited listeners: descriptor, endpoint, taken by a listen.
  i64 inherited_count;
  i64 inherited_fd[kMaxInherited];
  i64 inherited_endpoint[kMaxInherited];
  bool inherited_taken[kMaxInherited];
  bool files;  // send-file may open files (wires 49 and 35 allowed, roots granted)
};
extern State state;

// At start-up: the handle table (ZEVO_NET_HANDLES entries, 16 by default;
// status 2 when malformed), and, when the network is enabled, the listen and
// dial grants (status 2 when malformed) and any listening sockets passed by
// socket activation (LISTEN_PID, LISTEN_FDS; status 2 for a descriptor that
// is not a listening IPv4 TCP socket). `files`: whether send-file may open
// files (it is allowed, and so is the filesystem with a root). The soft
// open-files limit is raised to hold the table, a file for each handle when
// files are sent, and the other descriptors; a hard limit below that is
// explained (ZEVO_EXPLAIN) at once, and the run goes on.
void configure(bool enabled, bool files);
// The operations of the network wires.
i64 operation(i64 wire, i64 request);

}  // namespace zevo::net
