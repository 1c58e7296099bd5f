// Filesystem capability: the granted roots, confined opens beneath them, and
// the four request forms of wire 35 (read, existence test, replace, append).
//
// Every open for reading or appending adds O_NONBLOCK, so a FIFO or device
// inside a root never stalls the program at open: a FIFO without a writer
// reads as empty, one without a reader cannot be opened for writing, and a
// read that finds no data ready (EAGAIN) ends the file there. Regular files
// are unaffected.
//
// A replace never writes into the target: the data goes to a new file in the
// target's directory, which is renamed over the target once it is complete
// and synced. A reader sees the old file or the new one, never a part, and a
// failed write leaves the old file as it was. A stop or a trap while the new
// file exists removes it (runtime/base/undo.h); what a SIGKILL or a crash
// left is removed by the first replace of the next run in that directory.
//
// Opens beneath a root go through fs::beneath: openat2 where it is admitted,
// one component at a time where a policy or the kernel refuses it.
#include "runtime/caps/fs/fs.h"

#include "runtime/base/explain.h"
#include "runtime/base/hex.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/base/undo.h"
#include "runtime/caps/fs/beneath.h"
#include "runtime/caps/fs/canon.h"
#include "runtime/caps/fs/request.h"
#include "runtime/trap/trap.h"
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

// Beneath dirfd, with the resolve rules of every open here.
i64 open_at(i64 dirfd, const char* rel, i64 flags, i64 mode) {
  return beneath::open(dirfd, rel, flags, mode);
}

// A file root's file was replaced since start-up (renamed over, or removed
// and made again): not a kernel error, the root's own answer.
constexpr i64 kReplacedRoot = -4096;

// Whether fd is the file a file root was bound to at start (device, inode).
bool same_file(i64 root, i64 fd) {
  auto* st = (Stat*)kernel_record_area();
  return sys::fstat(fd, st) == 0 && st->dev == state.root_dev[root] &&
         st->ino == state.root_ino[root];
}

// A file root stays bound to the file opened at start: the file found under
// its name now is taken only when it is that file, which is also all that
// the kernel's Landlock rule (holding the file itself) admits. Where Landlock
// refuses the open, a look at the name (O_PATH, which Landlock does not
// restrict) tells a replaced file from any other refusal, so the answer is
// the same with Landlock and without.
i64 open_file_root(i64 root, const char* name, i64 flags) {
  const i64 dir = state.root_dir_fd[root];
  i64 fd = open_at(dir, name, flags | O_NONBLOCK | O_NOFOLLOW, 0);
  if (fd >= 0) {
    if (same_file(root, fd)) return fd;
    sys::close(fd);
    return kReplacedRoot;
  }
  if (fd != -EACCES) return fd;
  const i64 look = open_at(dir, name, O_PATH | O_NOFOLLOW, 0);
  if (look < 0) return fd;
  const bool same = same_file(root, look);
  sys::close(look);
  return same ? fd : kReplacedRoot;
}

// Offset of the last component of a canonical path of len bytes.
i64 last_component(const u8* path, i64 len) {
  while (len > 0 && path[len - 1] != '/') len--;
  return len;
}

// The first root that contains the canonical path (len bytes in the
// canonical path buffer); its index, or -1. *rel receives the offset of the
// path relative to it (len for the root itself).
i64 select(i64 len, i64* rel) {
  State& g = state;
  i64 root = -1;
  *rel = fs::select_root(g.canon_path, len, g.root_paths, g.root_len, g.root_is_file, g.root_count,
                         &root);
  if (*rel < 0) return -1;
  g.selected_root = g.root_fd[root];
  return root;
}

// Opens the canonical path (len bytes in the canonical path buffer) beneath
// the first root that contains it: a directory root by the relative path, a
// file root (for reading only) by its name in its directory. -1 when no root
// does or the root refuses the access, else the kernel's result.
i64 open_beneath(i64 len, i64 flags) {
  State& g = state;
  i64 rel = 0;
  i64 root = select(len, &rel);
  if (root < 0) return -1;
  if (g.root_is_file[root]) {
    if ((flags & (O_WRONLY | O_RDWR)) != 0) return -1;  // a file root is read only
    const u8* slot = g.root_paths + root * kRootSlot;
    const char* name = (const char*)slot + last_component(slot, g.root_len[root]);
    return open_file_root(root, name, flags);
  }
  const char* rel_path = rel >= len ? "." : (const char*)g.canon_path + rel;
  return open_at(g.selected_root, rel_path, flags | O_NONBLOCK, 0);
}

constexpr i64 kReadFlags = O_RDONLY | O_NOFOLLOW;

// Ends a refused request with a plain trap, explaining it: what could not be
// done, to which path (as the request gave it), and why. `len` is the
// canonical length (negative: the text rules refused the path) and `got`
// what the open or the call returned.
// "its root ... was skipped at start: <why>", for a path under a skipped
// item; the error number, if any, goes to *err. nullptr when none holds it.
u8 skipped_text[kRootSlot + 160];
const char* skipped_root(i64 len, i64* err) {
  const State& g = state;
  i64 k = -1;
  if (fs::select_root(g.canon_path, len, g.skipped_paths, g.skipped_len, nullptr, g.skipped_count,
                      &k) < 0)
    return nullptr;
  const u8* root = g.skipped_paths + k * kRootSlot;
  i64 p = text::append(skipped_text, 0, ": its root \"");
  p = text::append(skipped_text, p, (const char*)root, g.skipped_len[k]);
  p = text::append(skipped_text, p, "\" in ZEVO_CAP_RESOURCES_35 was skipped at start");
  if (g.skipped_why[k] == Skip::kTooMany)
    p = text::append(skipped_text, p, ": only 16 roots are taken");
  else if (g.skipped_why[k] == Skip::kNotDirOrFile)
    p = text::append(skipped_text, p, ": it is neither a directory nor a regular file");
  skipped_text[p] = 0;
  *err = g.skipped_err[k];
  return (const char*)skipped_text;
}

// Records why a request for path (n bytes as the request gave it) was
// refused: `len` is its canonical length (negative: the text rules refused
// it) and `got` what the open or the call returned.
void record_refusal(const char* what, const u8* path, i64 n, i64 len, i64 got) {
  const char* why = nullptr;
  i64 err = 0;
  i64 rel = 0;
  if (len < 0) {
    why =
        ": the path is empty, over 4095 bytes, relative with no known working directory, or "
        "holds a NUL byte";
  } else if (got == -1 && select(len, &rel) < 0) {
    why = skipped_root(len, &err);
    if (why == nullptr)
      why = state.skipped_count > 0
                ? ": it is under no root granted in ZEVO_CAP_RESOURCES_35 (an item there was "
                  "skipped at start)"
                : ": it is under no root granted in ZEVO_CAP_RESOURCES_35";
  } else if (got == -1 && state.root_is_file[select(len, &rel)]) {
    why = ": its root names one file, which is granted for reading only";
  } else if (got == kReplacedRoot) {
    why =
        ": its root names one file, and the file there now is not the one found at start "
        "(it was replaced; a restart takes the new one)";
  } else if (got < 0) {
    err = -got;
  }
  explain::cause(what, path, n, why, err);
}

// Ends a refused request with a plain trap, explaining it.
ZEVO_NORETURN void refuse(const char* what, const u8* path, i64 n, i64 len, i64 got) {
  record_refusal(what, path, n, len, got);
  trap::plain();
}

i64 read_file(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) refuse("cannot read", path, n, len, 0);
  i64 fd = open_beneath(len, kReadFlags);
  if (fd < 0) refuse("cannot read", path, n, len, fd);
  u8* dst = str::pool_tail();
  i64 got = 0;
  bool full = false;
  i64 failed = 0;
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
      failed = r;
      break;
    }
    got += r;
  }
  sys::close(fd);
  if (full) trap::budget(report::kBudgetPool);
  if (failed < 0) refuse("cannot read", path, n, len, failed);
  return str::commit_in_place(got);
}

i64 exists(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) return str::decimal(0);
  i64 fd = open_beneath(len, kReadFlags);
  if (fd < 0) return str::decimal(0);
  sys::close(fd);
  return str::decimal(1);
}

i64 append(const u8* path, i64 n, const u8* data, i64 data_len) {
  State& g = state;
  i64 len = canonicalize(path, n);
  i64 fd = g.held_append_fd;
  if (fd < 0 || g.held_append_path_len != len ||
      !text::equal(g.held_append_path, g.canon_path, len)) {
    if (len < 0) refuse("cannot append to", path, n, len, 0);
    release_held_append();
    fd = open_beneath(len, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (fd < 0) refuse("cannot append to", path, n, len, fd);
    text::copy(g.held_append_path, g.canon_path, len);
    g.held_append_path_len = len;
    g.held_append_fd = fd;
  }
  if (io::write_all(fd, data, data_len) != 1)
    refuse("cannot append to", path, n, len, -io::state.last_error);
  return str::intern(data, data_len);
}

constexpr i64 kTempRandomBytes = kTempDigits / 2;
constexpr int kTempAttempts = 4;
static_assert(kTempNameLen < undo::kNameBytes);

// A fresh temporary name, NUL-terminated, in out (kTempNameLen + 1 bytes);
// false when the kernel gives no random bytes.
bool temp_name(char* out) {
  u8 r[kTempRandomBytes];
  i64 got;
  do got = sys::getrandom(r, kTempRandomBytes, 0);
  while (got == -EINTR);
  if (got != kTempRandomBytes) return false;
  text::copy((u8*)out, (const u8*)kTempPrefix, kTempPrefixLen);
  hex::encode(r, kTempRandomBytes, (u8*)out + kTempPrefixLen);
  out[kTempNameLen] = 0;
  return true;
}

// Removes what an earlier run left in the directory (dir_path beneath the
// root): files named as a replace names its temporary files, and nothing
// else. Once per directory and run.
void sweep_leftovers(i64 root_fd, const char* dir_path, i64 dir) {
  State& g = state;
  auto* st = (Stat*)kernel_record_area();
  if (sys::fstat(dir, st) != 0) return;
  for (i64 i = 0; i < g.swept_count; i++)
    if (g.swept_dev[i] == st->dev && g.swept_ino[i] == st->ino) return;
  if (g.swept_count < kMaxSwept) {
    g.swept_dev[g.swept_count] = st->dev;
    g.swept_ino[g.swept_count] = st->ino;
    g.swept_count++;
  }
  const i64 list = open_at(root_fd, dir_path, O_RDONLY | O_DIRECTORY, 0);
  if (list < 0) return;
  u8* buf = report_area();
  for (;;) {
    const i64 n = sys::getdents64(list, buf, scratch::kAreaBytes);
    if (n <= 0) break;
    for (i64 at = 0; at < n;) {
      const auto* e = (const Dirent64*)(buf + at);
      if (is_temp_name(e->name)) sys::unlinkat(dir, e->name, 0);
      at += e->reclen;
    }
  }
  sys::close(list);
}

// Writes the data into a new file in directory dir and renames it to name;
// mode: the target's permission bits, or -1 when there is no target (0644
// less the umask). 0, or the negated error of the step that failed, with the
// new file removed.
i64 write_and_rename(i64 dir, const char* name, i64 mode, const u8* data, i64 data_len) {
  char tmp[kTempNameLen + 1];
  i64 fd = -EEXIST;
  for (int i = 0; i < kTempAttempts && fd == -EEXIST; i++) {
    if (!temp_name(tmp)) return -EIO;
    // Armed before the file can exist: a stop from here on removes it.
    undo::arm(dir, tmp);
    fd = open_at(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  }
  if (fd < 0) {
    undo::disarm();
    return fd;
  }
  i64 r = mode < 0 ? 0 : sys::fchmod(fd, mode);
  if (r == 0 && io::write_all(fd, data, data_len) != 1) r = -io::state.last_error;
  if (r == 0) r = sys::fsync(fd);
  if (i64 c = sys::close(fd); r == 0) r = c;
  if (r == 0) r = sys::renameat(dir, tmp, dir, name);
  if (r != 0) sys::unlinkat(dir, tmp, 0);
  undo::disarm();
  return r;
}

i64 replace(const u8* path, i64 n, const u8* data, i64 data_len) {
  State& g = state;
  i64 len = canonicalize(path, n);
  if (len < 0) refuse("cannot replace", path, n, len, 0);
  i64 rel = 0;
  i64 root = select(len, &rel);
  // A file root is never written; a directory root itself is a directory.
  if (root < 0 || g.root_is_file[root]) refuse("cannot replace", path, n, len, -1);
  if (rel >= len) refuse("cannot replace", path, n, len, -EISDIR);
  // The target's directory (relative to the root; "." when the target sits
  // in the root itself) and its name, split in the canonical path buffer.
  i64 name_at = last_component(g.canon_path, len);
  const char* dir_path = ".";
  if (name_at > rel) {
    g.canon_path[name_at - 1] = 0;
    dir_path = (const char*)g.canon_path + rel;
  }
  const char* name = (const char*)g.canon_path + name_at;
  i64 dir = open_at(g.root_fd[root], dir_path, O_PATH | O_DIRECTORY, 0);
  if (dir < 0) refuse("cannot replace", path, n, len, dir);
  sweep_leftovers(g.root_fd[root], dir_path, dir);
  // Only a regular file that the process may write is replaced: a symbolic
  // link, a directory, a FIFO or a device in its place is refused, as is a
  // target that cannot be looked at.
  auto* st = (Stat*)kernel_record_area();
  i64 r = sys::newfstatat(dir, name, st, AT_SYMLINK_NOFOLLOW);
  i64 mode = -1;
  if (r == 0 && (st->mode & S_IFMT) == S_IFREG && sys::faccessat(dir, name, W_OK) == 0)
    mode = st->mode & 0777;
  i64 err = r;
  if (r == -ENOENT) err = 0;
  if (r == 0 && mode < 0) {
    const u32 type = st->mode & S_IFMT;
    err = type == S_IFREG   ? -EACCES
          : type == S_IFDIR ? -EISDIR
          : type == S_IFLNK ? -ELOOP
                            : -EINVAL;
  }
  if (err == 0) err = write_and_rename(dir, name, mode, data, data_len);
  sys::close(dir);
  if (err != 0) refuse("cannot replace", path, n, len, err < 0 ? err : -EIO);
  return str::intern(data, data_len);
}

}  // namespace

i64 open_read(const u8* path, i64 n) {
  i64 len = canonicalize(path, n);
  if (len < 0) return -1;
  return open_beneath(len, kReadFlags);
}

void explain_open_failure(const char* what, const u8* path, i64 n, i64 got) {
  record_refusal(what, path, n, canonicalize(path, n), got);
}

void capture_working_directory() {
  i64 r = sys::getcwd((char*)state.cwd_buf, kCwdBytes);
  state.cwd_len =
      (r >= 2 && state.cwd_buf[0] == '/') ? text::length((const char*)state.cwd_buf) : 0;
}

namespace {

// Opens a root (canonical path in its slot, len bytes) into entry i: a
// directory as it is, following symbolic links on the way as the operator
// wrote it; a regular file by its name in its directory, never through a
// symbolic link as its last component, bound to that file. 0 when it opens;
// otherwise the error number, or -1 for something that is neither a
// directory nor a regular file.
i64 open_root(i64 i, u8* slot, i64 len) {
  State& g = state;
  i64 fd = sys::openat(AT_FDCWD, (const char*)slot, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  g.root_dir_fd[i] = -1;
  g.root_is_file[i] = false;
  if (fd >= 0) {
    g.root_fd[i] = fd;
    return 0;
  }
  if (fd != -ENOTDIR) return -fd;
  i64 name_at = last_component(slot, len);
  slot[name_at - 1] = 0;  // the directory: "/" when the file sits at the top
  i64 dir = sys::openat(AT_FDCWD, name_at == 1 ? "/" : (const char*)slot,
                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  slot[name_at - 1] = '/';
  if (dir < 0) return -dir;
  fd = open_at(dir, (const char*)slot + name_at, O_PATH | O_NOFOLLOW, 0);
  auto* st = (Stat*)kernel_record_area();
  i64 err = fd < 0 ? -fd : sys::fstat(fd, st) != 0 ? EIO : 0;
  if (err == 0 && (st->mode & S_IFMT) == S_IFLNK) err = ELOOP;
  if (err == 0 && (st->mode & S_IFMT) != S_IFREG) err = -1;
  if (err != 0) {
    if (fd >= 0) sys::close(fd);
    sys::close(dir);
    return err;
  }
  g.root_fd[i] = fd;
  g.root_dir_fd[i] = dir;
  g.root_is_file[i] = true;
  g.root_dev[i] = st->dev;
  g.root_ino[i] = st->ino;
  return 0;
}

// A skipped item: a line now (with ZEVO_EXPLAIN=1), and, for an absolute
// one, a record for the refusals of paths under it.
void skip(const u8* item, i64 n, Skip why, i64 err) {
  State& g = state;
  const char* after = " in ZEVO_CAP_RESOURCES_35 is skipped";
  switch (why) {
    case Skip::kEmpty: after = " in ZEVO_CAP_RESOURCES_35 is skipped: an empty item"; break;
    case Skip::kRelative:
      after = " in ZEVO_CAP_RESOURCES_35 is skipped: it is not an absolute path";
      break;
    case Skip::kBadPath:
      after = " in ZEVO_CAP_RESOURCES_35 is skipped: it is longer than 4095 bytes";
      break;
    case Skip::kTooMany:
      after = " in ZEVO_CAP_RESOURCES_35 is skipped: only 16 roots are taken";
      break;
    case Skip::kNotDirOrFile:
      after = " in ZEVO_CAP_RESOURCES_35 is skipped: it is neither a directory nor a regular file";
      break;
    case Skip::kNone: break;
  }
  explain::note("the root", item, n, after, err);
  if (why == Skip::kEmpty || why == Skip::kRelative || why == Skip::kBadPath) return;
  if (g.skipped_count >= kMaxRoots) return;
  const i64 k = g.skipped_count++;
  text::copy(g.skipped_paths + k * kRootSlot, g.canon_path, kRootSlot);
  g.skipped_len[k] = text::length((const char*)g.canon_path);
  g.skipped_why[k] = why;
  g.skipped_err[k] = err;
}

}  // namespace

void configure(const char* roots) {
  if (roots == nullptr) return;
  State& g = state;
  beneath::configure();
  g.skipped_paths = io::reserve(kRootPathsBytes);
  const u8* p = (const u8*)roots;
  i64 total = text::length(roots);
  i64 start = 0;
  while (start <= total) {
    i64 end = start;
    while (end < total && p[end] != ':') end++;
    const u8* item = p + start;
    i64 n = end - start;
    start = end + 1;
    if (n == 0) {
      if (total > 0) skip(item, n, Skip::kEmpty, 0);  // an empty setting grants nothing, quietly
      continue;
    }
    if (item[0] != '/') {
      skip(item, n, Skip::kRelative, 0);
      continue;
    }
    i64 len = fs::canonicalize(item, n, nullptr, 0, g.canon_path);
    if (len < 0) {
      skip(item, n, Skip::kBadPath, 0);
      continue;
    }
    if (g.root_count >= kMaxRoots) {
      skip(item, n, Skip::kTooMany, 0);
      continue;
    }
    u8* slot = g.root_paths + g.root_count * kRootSlot;
    text::copy(slot, g.canon_path, len + 1);
    if (i64 err = open_root(g.root_count, slot, len); err != 0) {
      skip(item, n, err < 0 ? Skip::kNotDirOrFile : Skip::kNone, err < 0 ? 0 : err);
      continue;
    }
    g.root_len[g.root_count] = len;
    g.root_count++;
  }
}

i64 first_directory_root() {
  for (i64 i = 0; i < state.root_count; i++)
    if (!state.root_is_file[i]) return state.root_fd[i];
  return -1;
}

i64 release_held_append() {
  State& g = state;
  i64 fd = g.held_append_fd;
  g.held_append_fd = -1;
  g.held_append_path_len = 0;
  if (fd < 0) return 1;
  i64 r = sys::close(fd);
  // Linux releases the descriptor even when close reports EINTR.
  if (r < 0 && r != -EINTR) {
    explain::cause("cannot close the file held for appending", nullptr, 0, nullptr, -r);
    trap::plain();
  }
  return 1;
}

i64 operation(i64 payload) {
  const u8* s = str::bytes(payload);
  i64 n = str::length(payload);
  fs::Request q = fs::parse_request(s, n);
  switch (q.form) {
    case fs::Form::kAppend: return append(s, q.path_len, s + q.data_at, q.data_len);
    case fs::Form::kReplace:
      release_held_append();
      return replace(s, q.path_len, s + q.data_at, q.data_len);
    case fs::Form::kExists: release_held_append(); return exists(s, q.path_len);
    case fs::Form::kRead: release_held_append(); return read_file(s, n);
    case fs::Form::kRefused: break;
  }
  explain::cause("the filesystem request holds its separator word twice, or a reserved word:", s,
                 n);
  trap::plain();
}

}  // namespace zevo::fs
