#include "runtime/caps/fs/canon.h"

namespace zevo::fs {
namespace {

// Feeds the components of text into out at *len. False when the buffer would
// overflow (impossible for inputs within the length limits; kept as a guard).
bool feed(const u8* text, i64 n, u8* out, i64* len) {
  i64 pos = *len;
  i64 i = 0;
  while (i < n) {
    i64 start = i;
    while (i < n && text[i] != '/') i++;
    i64 c = i - start;
    if (i < n) i++;  // the '/'
    if (c == 0 || (c == 1 && text[start] == '.')) continue;
    if (c == 2 && text[start] == '.' && text[start + 1] == '.') {
      while (pos > 0 && out[pos - 1] != '/') pos--;
      if (pos > 0) pos--;  // the '/' before the removed component
      continue;
    }
    if (pos + 1 + c > kCanonCapacity - 1) return false;
    out[pos++] = '/';
    for (i64 k = 0; k < c; k++) out[pos++] = text[start + k];
  }
  *len = pos;
  return true;
}

}  // namespace

i64 canonicalize(const u8* path, i64 n, const u8* cwd, i64 cwd_len, u8* out) {
  if (n <= 0 || n > kMaxPath) return -1;
  // The kernel ends a path at its first NUL: "..\0x" would reach it as "..".
  for (i64 i = 0; i < n; i++)
    if (path[i] == 0) return -1;
  i64 len = 0;
  if (path[0] != '/') {
    if (cwd_len <= 0) return -1;
    if (!feed(cwd, cwd_len, out, &len)) return -1;
  }
  if (!feed(path, n, out, &len)) return -1;
  if (len == 0) out[len++] = '/';
  if (len > kMaxPath) return -1;
  out[len] = 0;
  return len;
}

i64 select_root(const u8* canon, i64 len, const u8* paths, const i64* lens, const bool* exact,
                i64 count, i64* index) {
  for (i64 r = 0; r < count; r++) {
    const u8* root = paths + r * kRootSlot;
    i64 rl = lens[r];
    bool file = exact != nullptr && exact[r];
    if (rl == 1 && !file) {
      *index = r;
      return 1;
    }
    if (rl < 1 || len < rl) continue;
    i64 k = 0;
    while (k < rl && canon[k] == root[k]) k++;
    if (k < rl) continue;
    if (len == rl) {
      *index = r;
      return len;
    }
    if (!file && canon[rl] == '/') {
      *index = r;
      return rl + 1;
    }
  }
  return -1;
}

}  // namespace zevo::fs
