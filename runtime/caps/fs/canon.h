// Filesystem paths by text rules alone: canonical form and root selection.
// Pure: no system calls, no global state; the file system is never consulted.
#pragma once
#include "runtime/base/types.h"

namespace zevo::fs {

inline constexpr i64 kMaxPath = 4095;        // longest request path and canonical path
inline constexpr i64 kRootSlot = 4096;       // bytes per root path slot
inline constexpr i64 kCanonCapacity = 8192;  // the canonical path buffer

// Canonical form of the n bytes at path, written NUL-terminated to out
// (kCanonCapacity bytes). A relative path (first byte not '/') is joined to
// the working directory text cwd of cwd_len bytes, and refused when cwd_len
// is 0. Empty, '.' components and doubled or trailing '/' are dropped; '..'
// removes the last component and never climbs above '/'. Returns the
// canonical length, or -1 when refused (empty path, more than 4095 bytes, a
// NUL byte anywhere in it, relative without a working directory, result of
// 4096 bytes or more). The kernel reads a path up to its first NUL, so a path
// with one would not be the path these rules judged.
i64 canonicalize(const u8* path, i64 n, const u8* cwd, i64 cwd_len, u8* out);

// The first of count roots (paths in slots of kRootSlot bytes at paths, with
// lengths lens) that contains the canonical path canon of len bytes: the root
// '/' contains everything; a root marked in exact (a file; exact may be
// nullptr when there are none) only the path equal to it; any other root the
// path equal to it or going on with '/' after it. Stores the root's index in
// *index and returns the offset at which the path relative to the root
// begins (len for the root itself), or returns -1.
i64 select_root(const u8* canon, i64 len, const u8* paths, const i64* lens, const bool* exact,
                i64 count, i64* index);

// ---- resolving beneath a root by components -----------------------------------
// Where openat2 is refused, a path is opened one component at a time, every
// component without following links; a symbolic link met on the way is
// resolved here, by its text, as the kernel's RESOLVE_BENEATH would.

// The next component of the n bytes at s from pos on, skipping '/' runs:
// its offset and length (length 0: none left), and whether it is the last.
struct Component {
  i64 at;
  i64 len;
  bool last;
};
Component next_component(const u8* s, i64 n, i64 pos);
inline bool is_dot(const u8* c, i64 n) { return n == 1 && c[0] == '.'; }
inline bool is_dot_dot(const u8* c, i64 n) { return n == 2 && c[0] == '.' && c[1] == '.'; }

// The path that remains once a symbolic link replaces the component that
// named it: the link's text, then '/' and the rest when there is a rest.
// Written to out (cap bytes); its length, or -1 when it does not fit.
i64 splice_link(const u8* link, i64 link_len, const u8* rest, i64 rest_len, u8* out, i64 cap);

// ---- temporary files of a replace -----------------------------------------------
// ".zevo-tmp-" and 16 lowercase hexadecimal digits: the only names a replace
// creates, and the only ones the sweep of leftovers removes.
inline constexpr char kTempPrefix[] = ".zevo-tmp-";
inline constexpr i64 kTempPrefixLen = sizeof(kTempPrefix) - 1;
inline constexpr i64 kTempDigits = 16;
inline constexpr i64 kTempNameLen = kTempPrefixLen + kTempDigits;
bool is_temp_name(const char* name);

// Removes the last component of a '/'-separated relative path of *len
// bytes; false when there is none (a ".." that would leave the root).
bool drop_last(const u8* path, i64* len);

}  // namespace zevo::fs
