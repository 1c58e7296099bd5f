// Opens beneath a directory, never outside it. Where the kernel and the
// policies around the process admit it, openat2 does it in one call
// (RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS). Service managers (systemd's
// RestrictSUIDSGID=, implied by DynamicUser=), container runtimes and older
// kernels refuse openat2, with ENOSYS or EPERM; there the same rules are kept
// by opening one component at a time with openat and never letting the kernel
// follow a link: a symbolic link met on the way is resolved by its text
// beneath the directory; an absolute one, or one whose ".." would leave the
// directory, is refused with EXDEV as openat2 refuses it; more than 40 end in
// ELOOP; a magic link is never followed, since no link is.
#pragma once
#include "runtime/base/types.h"
#include "runtime/caps/fs/canon.h"

namespace zevo::fs::beneath {

inline constexpr i64 kMaxLinks = 40;
// The walk's buffers: the path left to resolve and its spare, the resolved
// components, the text of a link, one component's name.
inline constexpr i64 kWalkBytes = 3 * kCanonCapacity + 2 * (kMaxPath + 1);

struct State {
  bool by_components;  // openat2 is refused: every open goes by components
  u8* walk;            // kWalkBytes, reserved at start-up
};
extern State state;

// At start-up, before the roots are opened: reserves the walk's buffers and
// asks whether openat2 is admitted (beneath the working directory).
void configure();
// Opens rel (relative, or "." for the directory itself) beneath dirfd with
// the flags and mode (O_CLOEXEC is added): the descriptor, or -errno.
i64 open(i64 dirfd, const char* rel, i64 flags, i64 mode);

}  // namespace zevo::fs::beneath
