#include "runtime/caps/fs/beneath.h"

#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"

namespace zevo::fs::beneath {

ZEVO_STATE State state{};

namespace {

using namespace kernel;

i64 open2(i64 dirfd, const char* rel, i64 flags, i64 mode) {
  OpenHow how{(u64)(flags | O_CLOEXEC), (u64)mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
  return sys::openat2(dirfd, rel, &how, sizeof how);
}

// A directory the walk stands in: the starting one (not the walk's to
// close) or one it opened.
struct Dir {
  i64 fd;
  bool owned;
  void replace(i64 next) {
    if (owned) sys::close(fd);
    fd = next;
    owned = true;
  }
  void release() {
    if (owned) sys::close(fd);
    owned = false;
  }
};

struct Walk {
  u8* pending;  // what is left to resolve
  u8* spare;    // where a link's text is spliced in
  u8* resolved;
  u8* link;
  char* name;  // the component at hand, NUL-terminated
};

Walk buffers() {
  u8* p = state.walk;
  return {p, p + kCanonCapacity, p + 2 * kCanonCapacity, p + 3 * kCanonCapacity,
          (char*)(p + 3 * kCanonCapacity + kMaxPath + 1)};
}

// The directory the resolved components name, opened again from the start
// one component at a time (after a ".." in a link's text).
i64 reopen(i64 start, const Walk& w, i64 len, Dir* dir) {
  dir->release();
  dir->fd = start;
  for (Component c = next_component(w.resolved, len, 0); c.len > 0;
       c = next_component(w.resolved, len, c.at + c.len)) {
    text::copy((u8*)w.name, w.resolved + c.at, c.len);
    w.name[c.len] = 0;
    i64 fd = sys::openat(dir->fd, w.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      dir->release();
      return fd;
    }
    dir->replace(fd);
  }
  return 0;
}

i64 by_components(i64 start, const char* rel, i64 flags, i64 mode) {
  const Walk w = buffers();
  i64 plen = text::length(rel);
  if (plen > kMaxPath) return -ENAMETOOLONG;
  text::copy(w.pending, (const u8*)rel, plen);
  u8* pending = w.pending;
  u8* spare = w.spare;
  i64 rlen = 0, pos = 0, links = 0;
  Dir dir{start, false};
  for (;;) {
    const Component c = next_component(pending, plen, pos);
    if (c.len == 0) {  // nothing left: the directory itself
      i64 r = sys::openat(dir.fd, ".", flags | O_CLOEXEC, mode);
      dir.release();
      return r;
    }
    const u8* at = pending + c.at;
    pos = c.at + c.len;
    if (is_dot(at, c.len)) continue;
    if (is_dot_dot(at, c.len)) {
      if (!drop_last(w.resolved, &rlen)) {
        dir.release();
        return -EXDEV;
      }
      if (i64 e = reopen(start, w, rlen, &dir); e < 0) return e;
      continue;
    }
    if (c.len > kMaxPath) {
      dir.release();
      return -ENAMETOOLONG;
    }
    text::copy((u8*)w.name, at, c.len);
    w.name[c.len] = 0;

    i64 fd = -ENOTDIR;
    const bool follow = !c.last || (flags & O_NOFOLLOW) == 0;
    if (!c.last) fd = sys::openat(dir.fd, w.name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd == -ENOTDIR && follow) {
      // A symbolic link here is resolved by its text, beneath the start.
      const i64 n = sys::readlinkat(dir.fd, w.name, w.link, kMaxPath + 1);
      if (n >= 0) {
        i64 m = -ENAMETOOLONG;
        if (++links > kMaxLinks)
          m = -ELOOP;
        else if (n == 0)
          m = -ENOENT;
        else if (w.link[0] == '/')
          m = -EXDEV;
        else if (n <= kMaxPath)
          m = splice_link(w.link, n, pending + pos, plen - pos, spare, kCanonCapacity);
        if (m < 0) {
          dir.release();
          return m == -1 ? -ENAMETOOLONG : m;
        }
        u8* t = pending;
        pending = spare;
        spare = t;
        plen = m;
        pos = 0;
        continue;
      }
      if (!c.last) {  // not a link: a component that is not a directory
        dir.release();
        return -ENOTDIR;
      }
    }
    if (c.last) {
      i64 r = sys::openat(dir.fd, w.name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
      dir.release();
      return r;
    }
    if (fd < 0 || rlen + 1 + c.len > kCanonCapacity) {
      if (fd >= 0) sys::close(fd);
      dir.release();
      return fd < 0 ? fd : -ENAMETOOLONG;
    }
    if (rlen > 0) w.resolved[rlen++] = '/';
    text::copy(w.resolved + rlen, at, c.len);
    rlen += c.len;
    dir.replace(fd);
  }
}

}  // namespace

void configure() {
  if (state.walk == nullptr) state.walk = io::reserve(kWalkBytes);
  i64 r = open2(AT_FDCWD, ".", O_PATH, 0);
  if (r >= 0) sys::close(r);
  state.by_components = r == -ENOSYS || r == -EPERM;
}

i64 open(i64 dirfd, const char* rel, i64 flags, i64 mode) {
  if (!state.by_components) {
    i64 r = open2(dirfd, rel, flags, mode);
    if (r != -ENOSYS && r != -EPERM) return r;
    // Refused by the kernel or a policy: by components from now on. An EPERM
    // may be the file's own answer (an immutable file opened for writing),
    // which the walk gives again; only ENOSYS settles it for the whole run.
    if (r == -ENOSYS) state.by_components = true;
  }
  return by_components(dirfd, rel, flags, mode);
}

}  // namespace zevo::fs::beneath
