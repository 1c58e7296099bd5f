// The broker channel (wire 42): one request frame out, one reply frame back,
// over two descriptors inherited from whoever started the process.
#pragma once
#include "runtime/base/types.h"

namespace zevo::broker {

struct State {
  i64 write_fd, read_fd;  // below 3: not configured
};
extern State state;

// Takes ZEVO_CAP_RESOURCES_42 ("W,R"); status 2 when malformed or when an end
// is not an open pipe or socket. Called only when wire 42 is allowed.
void configure(const char* value);
// The operation of wire 42.
i64 operation(i64 request);

inline i64 read_fd() { return state.read_fd; }

}  // namespace zevo::broker
