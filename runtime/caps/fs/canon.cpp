/*
 * Applies path rules by text alone. canonicalize joins a relative path to the working directory,
 * and feed folds away '.', '..' and repeated '/' into a '/'-prefixed form. select_root matches the
 * result against root slots. next_component, splice_link and drop_last serve the
 * component-by-component walk, and is_temp_name recognises a replace's temporary names.
 */
#include "runtime/caps/fs/canon.h"

namespace zevo::fs {
namespace {

// Feeds the components of text into out at *len. False when the buffer would
// overflow (impossible for inputs within the length limits; kept as a guard).
bool feed(const u8* text, i64 n, u8* out, i64* len) {
  // out holds '/'-prefixed components, so feeding cwd and then path continues from the cwd's end.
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
    // Keeps one byte free for the NUL that canonicalize writes after the path.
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
  // When everything folds away, as in "/..", the result is the root "/".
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
    // A one-byte canonical root is "/", which contains every path.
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
    // The '/' check keeps root "/a" from matching "/ab"; for "/a/b" the offset returned is 3,
    // where "b" begins.
    if (!file && canon[rl] == '/') {
      *index = r;
      return rl + 1;
    }
  }
  return -1;
}

Component next_component(const u8* s, i64 n, i64 pos) {
  while (pos < n && s[pos] == '/') pos++;
  i64 end = pos;
  while (end < n && s[end] != '/') end++;
  i64 after = end;
  while (after < n && s[after] == '/') after++;
  // last is true when only '/' bytes follow, so in "a/" the component "a" counts as last.
  return {pos, end - pos, after >= n};
}

i64 splice_link(const u8* link, i64 link_len, const u8* rest, i64 rest_len, u8* out, i64 cap) {
  // Link "x/y" with rest "z" gives "x/y/z", 5 bytes; an empty rest adds no '/'.
  const i64 total = link_len + (rest_len > 0 ? 1 + rest_len : 0);
  if (link_len < 0 || rest_len < 0 || total > cap) return -1;
  i64 p = 0;
  for (i64 i = 0; i < link_len; i++) out[p++] = link[i];
  if (rest_len > 0) {
    out[p++] = '/';
    for (i64 i = 0; i < rest_len; i++) out[p++] = rest[i];
  }
  return p;
}

bool is_temp_name(const char* name) {
  for (i64 i = 0; i < kTempPrefixLen; i++)
    if (name[i] != kTempPrefix[i]) return false;
  for (i64 i = kTempPrefixLen; i < kTempNameLen; i++) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // The NUL must come right after the 16 digits, so a longer name is rejected.
  return name[kTempNameLen] == 0;
}

bool drop_last(const u8* path, i64* len) {
  i64 n = *len;
  if (n <= 0) return false;
  while (n > 0 && path[n - 1] != '/') n--;
  *len = n > 0 ? n - 1 : 0;
  return true;
}

}  // namespace zevo::fs
