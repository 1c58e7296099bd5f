// Filesystem capability: the granted roots, confined opens beneath them, and
// the four request forms of wire 35 (read, existence test, replace, append).
//
// Every open adds O_NONBLOCK, so a FIFO or device inside a root never stalls
// the program at open: a FIFO without a writer reads as empty, one without a
// reader cannot be opened for writing, and a read that finds no data ready
// (EAGAIN) ends the file there. Regular files are unaffected.
#include "runtime/caps/fs/fs.h"

#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/caps/fs/canon.h"
#include "runtime/caps/fs/request.h"
#include "runtime/limits/trap.h"
#include "runtime/values/strings.h"
#include "runtime/values/values.h"

namespace zevo::fs {

ZEVO_STATE State state{.held_append_fd = -1};

namespace {

using namespace kernel;
constexpr i64 kReadChunk = 1 << 20;

i64 canonicalize(const u8* path, i64 n) {
  return fs::canonicalize(path, n, state.cwd_buf, state.cwd_len, state.canon_path);
}

// Opens the canonical path (len bytes in the canonical path buffer) beneath
// the first root that contains it. -1 when no root does, else the kernel's
// result.
i64 open_beneath(i64 len, i64 flags, i64 mode) {
  State& g = state;
  i64 root = -1;
  i64 rel = fs::select_root(g.canon_path, len, g.root_paths, g.root_len, g.root_count, &root);
  if (rel < 0) return -1;
  g.selected_root = g.root_fd[root];
  const char* rel_path = rel >= len ? "." : (const char*)g.canon_path + rel;
  OpenHow how{(u64)(flags | O_NONBLOCK | O_CLOEXEC), (u64)mode,
              RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
  return sys::openat2(g.selected_root, rel_path, &how, sizeof how);
}

constexpr i64 kReadFlags = O_RDONLY | O_NOFOLLOW;

i64 read_file(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) trap::plain();
  i64 fd = open_beneath(len, kReadFlags, 0);
  if (fd < 0) trap::plain();
  u8* dst = str::pool_tail();
  i64 got = 0;
  bool full = false, failed = false;
  for (;;) {
    i64 room = values::kPoolCapacity - values::state.pool_used - got;
    if (room <= 0) {
      full = true;
      break;
    }
    i64 r = sys::read(fd, dst + got, room < kReadChunk ? room : kReadChunk);
    if (r == -EINTR) continue;
    if (r == 0 || r == -EAGAIN) break;
    if (r < 0) {
      failed = true;
      break;
    }
    got += r;
  }
  sys::close(fd);
  if (full) trap::budget(report::kBudgetPool);
  if (failed) trap::plain();
  return str::commit_in_place(got);
}

i64 exists(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) return str::decimal(0);
  i64 fd = open_beneath(len, kReadFlags, 0);
  if (fd < 0) return str::decimal(0);
  sys::close(fd);
  return str::decimal(1);
}

i64 replace_or_append(const u8* path, i64 n, const u8* data, i64 data_len, bool append) {
  State& g = state;
  i64 len = canonicalize(path, n);
  i64 fd;
  if (append && g.held_append_fd >= 0 && g.held_append_path_len == len &&
      text::equal(g.held_append_path, g.canon_path, len)) {
    fd = g.held_append_fd;
  } else {
    if (len < 0) trap::plain();
    if (append) {
      release_held_append();
      fd = open_beneath(len, O_WRONLY | O_APPEND | O_NOFOLLOW, 0);
      if (fd < 0) trap::plain();
      text::copy(g.held_append_path, g.canon_path, len);
      g.held_append_path_len = len;
      g.held_append_fd = fd;
    } else {
      fd = open_beneath(len, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
      if (fd < 0) trap::plain();
    }
  }
  bool ok = io::write_all(fd, data, data_len) == 1;
  if (!append) sys::close(fd);
  if (!ok) trap::plain();
  return str::intern(data, data_len);
}

}  // namespace

i64 open_read(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) return -1;
  return open_beneath(len, kReadFlags, 0);
}

void capture_working_directory() {
  i64 r = sys::getcwd((char*)state.cwd_buf, kCwdBytes);
  state.cwd_len =
      (r >= 2 && state.cwd_buf[0] == '/') ? text::length((const char*)state.cwd_buf) : 0;
}

void configure(const char* roots) {
  if (roots == nullptr) return;
  State& g = state;
  const u8* p = (const u8*)roots;
  i64 total = text::length(roots);
  i64 start = 0;
  while (start <= total) {
    i64 end = start;
    while (end < total && p[end] != ':') end++;
    const u8* item = p + start;
    i64 n = end - start;
    start = end + 1;
    if (n == 0 || item[0] != '/') continue;
    i64 len = fs::canonicalize(item, n, nullptr, 0, g.canon_path);
    if (len < 0 || g.root_count >= kMaxRoots) continue;
    u8* slot = g.root_paths + g.root_count * kRootSlot;
    text::copy(slot, g.canon_path, len + 1);
    i64 fd = sys::openat(AT_FDCWD, (const char*)slot, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    g.root_len[g.root_count] = len;
    g.root_fd[g.root_count] = fd;
    g.root_count++;
  }
}

i64 release_held_append() {
  State& g = state;
  i64 fd = g.held_append_fd;
  g.held_append_fd = -1;
  g.held_append_path_len = 0;
  if (fd < 0) return 1;
  i64 r = sys::close(fd);
  // Linux releases the descriptor even when close reports EINTR.
  if (r < 0 && r != -EINTR) trap::plain();
  return 1;
}

i64 operation(i64 payload) {
  const u8* s = str::bytes(payload);
  i64 n = str::length(payload);
  fs::Request q = fs::parse_request(s, n);
  switch (q.form) {
    case fs::Form::kAppend:
      return replace_or_append(s, q.path_len, s + q.data_at, q.data_len, true);
    case fs::Form::kReplace:
      release_held_append();
      return replace_or_append(s, q.path_len, s + q.data_at, q.data_len, false);
    case fs::Form::kExists: release_held_append(); return exists(s, q.path_len);
    case fs::Form::kRead: release_held_append(); return read_file(s, n);
    case fs::Form::kRefused: break;
  }
  trap::plain();
}

}  // namespace zevo::fs
