// The broker channel: one request frame out, one reply frame back, over two
// descriptors inherited from whoever started the process. Frames are a 4-byte
// little-endian length and that many bytes.
#include "runtime/caps/broker/broker.h"

#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/broker/broker_text.h"
#include "runtime/contract/wires.h"
#include "runtime/limits/limits.h"
#include "runtime/trap/report_lines.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::broker {

ZEVO_STATE State state{};

namespace {

// The descriptor is open and a pipe or a socket.
bool channel_end(i64 fd) {
  using namespace kernel;
  auto* st = (Stat*)kernel_record_area();
  if (sys::fstat(fd, st) < 0) return false;
  return (st->mode & S_IFMT) == S_IFIFO || (st->mode & S_IFMT) == S_IFSOCK;
}

}  // namespace

void configure(const char* value) {
  const char* name = wires::row(ZV_WIRE_BROKER).resources;
  i64 w = 0, r = 0;
  if (!parse_fds(value, &w, &r)) {
    explain::problem(2, name, value,
                     " is not two different descriptor numbers 3 to 1023 as \"WRITE,READ\"");
    return;  // a check goes on without a broker
  }
  if (!channel_end(w) || !channel_end(r)) {
    explain::problem(2, name, value, " names a descriptor that is not an open pipe or socket");
    return;
  }
  state.write_fd = w;
  state.read_fd = r;
  // A broker that has gone away shows up as a failed write, not a SIGPIPE.
  limits::ignore_sigpipe();
}

i64 operation(i64 s) {
  State& g = state;
  if (g.write_fd < 3 || g.read_fd < 3) trap::plain();

  const u8* req = str::bytes(s);
  const i64 n = str::length(s);
  if (n < 0 || n > 0xffffffffll) trap::plain();
  u8* head = text_area();
  // The exchange can wait on the broker: what the program printed goes first.
  trap::flush_stdout();
  for (int i = 0; i < 4; i++) head[i] = (u8)((u64)n >> (8 * i));
  if (io::write_all(g.write_fd, head, 4) != 1) trap::plain();
  if (io::write_all(g.write_fd, req, n) != 1) trap::plain();

  if (io::read_exact(g.read_fd, head, 4) != 1) trap::plain();
  const i64 len = (i64)((u32)head[0] | (u32)head[1] << 8 | (u32)head[2] << 16 | (u32)head[3] << 24);
  if (len > kReplyLimit) trap::value(report::kStringTooLarge);
  if (str::pool_room() < len) trap::budget(report::kBudgetPool);
  u8* reply = str::pool_tail();
  if (io::read_exact(g.read_fd, reply, len) != 1) trap::plain();

  if (is_refusal(reply, len)) {
    // The reply stays uncommitted; the line goes out in one piece.
    io::flush_stdout();
    u8* line = text_area();
    io::write_stderr(line, refusal_line(line, reply, len));
    trap::plain();
  }
  return str::commit_in_place(len);
}

}  // namespace zevo::broker
