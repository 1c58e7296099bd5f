// The broker channel: one request frame out, one reply frame back, over two
// descriptors inherited from whoever started the process. Frames are a 4-byte
// little-endian length and that many bytes.
#include "runtime/arch/arch.h"
#include "runtime/caps/fs/broker_text.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/report_lines.h"
#include "runtime/limits/trap.h"
#include "runtime/start/env.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"
#include "runtime/values/strings.h"

namespace zevo {

namespace {

inline constexpr u32 kS_IFMT = 0170000, kS_IFIFO = 0010000, kS_IFSOCK = 0140000;

// The descriptor is open and a pipe or a socket.
bool channel_end(i64 fd) {
  u8* st = kernel_record_area();
  if (sys::fstat(fd, st) < 0) return false;
  u32 mode;
  __builtin_memcpy(&mode, st + arch::kStatModeOffset, sizeof(mode));
  return (mode & kS_IFMT) == kS_IFIFO || (mode & kS_IFMT) == kS_IFSOCK;
}

}  // namespace

void broker_configure(const char* value) {
  // Without wire 42 the setting is not looked at.
  if (!env::allowed(T().allow, ZV_WIRE_BROKER)) return;
  i64 w = 0, r = 0;
  if (!broker::parse_fds(value, &w, &r) || !channel_end(w) || !channel_end(r)) io::exit(2);
  Globals& g = G();
  g.broker_write_fd = w;
  g.broker_read_fd = r;
  // A broker that has gone away shows up as a failed write, not a SIGPIPE.
  trap::ignore_sigpipe();
}

i64 wire::broker(i64 s) {
  Globals& g = G();
  if (g.broker_write_fd < 3 || g.broker_read_fd < 3) trap::plain();

  const u8* req = str::bytes(s);
  const i64 n = str::length(s);
  if (n < 0 || n > 0xffffffffll) trap::plain();
  u8* head = text_area();
  for (int i = 0; i < 4; i++) head[i] = (u8)((u64)n >> (8 * i));
  if (io::write_all(g.broker_write_fd, head, 4) != 1) trap::plain();
  if (io::write_all(g.broker_write_fd, req, n) != 1) trap::plain();

  if (io::read_exact(g.broker_read_fd, head, 4) != 1) trap::plain();
  const i64 len = (i64)((u32)head[0] | (u32)head[1] << 8 | (u32)head[2] << 16 | (u32)head[3] << 24);
  if (len > broker::kReplyLimit) trap::value(report::kStringTooLarge);
  if (str::pool_room() < len) trap::budget(report::kBudgetPool);
  u8* reply = str::pool_tail();
  if (io::read_exact(g.broker_read_fd, reply, len) != 1) trap::plain();

  if (broker::is_refusal(reply, len)) {
    // The reply stays uncommitted; the line goes out in one piece.
    io::flush_stdout();
    u8* line = text_area();
    io::write_stderr(line, broker::refusal_line(line, reply, len));
    trap::plain();
  }
  return str::commit_in_place(len);
}

}  // namespace zevo
