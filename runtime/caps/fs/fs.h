// Filesystem capability (wire 35): the granted roots (directories, or single
// files), confined opens beneath them, and the four request forms (read,
// existence test, replace, append).
#pragma once
#include "runtime/base/types.h"
#include "runtime/caps/fs/canon.h"

namespace zevo::fs {

inline constexpr i64 kMaxRoots = 16;
// Directories whose leftover temporary files this run has swept.
inline constexpr i64 kMaxSwept = 16;
// Area sizes, reserved by start-up.
inline constexpr i64 kRootPathsBytes = kMaxRoots * kRootSlot;
inline constexpr i64 kCanonPathBytes = kCanonCapacity;
inline constexpr i64 kHeldPathBytes = 4 * kKiB;
inline constexpr i64 kCwdBytes = 4 * kKiB;

// Why a root item was skipped at start-up (besides an error number).
enum class Skip : u8 { kNone, kEmpty, kRelative, kBadPath, kTooMany, kNotDirOrFile };

struct State {
  // The root table, filled once at start-up.
  u8* root_paths;  // kMaxRoots slots of kRootSlot bytes, NUL-terminated
  i64 root_len[kMaxRoots];
  i64 root_fd[kMaxRoots];        // O_PATH descriptor of the root itself
  bool root_is_file[kMaxRoots];  // a root that names one file: read and tested, never written
  i64 root_dir_fd[kMaxRoots];    // a file root: O_PATH descriptor of its directory (else -1)
  u64 root_dev[kMaxRoots];       // a file root: the file opened at start, which the
  u64 root_ino[kMaxRoots];       // root stays bound to
  i64 root_count;
  // Absolute items that were skipped, with why, so that a later refusal of a
  // path under one can say so.
  u8* skipped_paths;  // kMaxRoots slots of kRootSlot bytes
  i64 skipped_len[kMaxRoots];
  Skip skipped_why[kMaxRoots];
  i64 skipped_err[kMaxRoots];
  i64 skipped_count;
  // Directories swept of leftover temporary files in this run.
  u64 swept_dev[kMaxSwept], swept_ino[kMaxSwept];
  i64 swept_count;
  i64 selected_root;  // descriptor of the last selected root
  // The working directory captured at start-up (length 0: unknown).
  u8* cwd_buf;
  i64 cwd_len;
  u8* canon_path;  // the canonical path of the request at hand
  // The held append descriptor and the canonical path it was opened for.
  i64 held_append_fd;  // -1 when nothing is held
  u8* held_append_path;
  i64 held_append_path_len;
};
extern State state;

// Records the working directory (getcwd into the reserved buffer).
void capture_working_directory();
// Fills the root table from ZEVO_CAP_RESOURCES_35 (nullptr: no roots). Bad,
// excess or unopenable items are skipped, each with a line naming it and why
// when explanations are on. An item naming a regular file grants that one
// file (the file found there at start), for reading and the existence test.
void configure(const char* roots);
// The operation of wire 35: a request string in, a result string out.
i64 operation(i64 request);
// Opens a file for reading with the confinement of the read form (canonical
// path, first root that contains it, openat2 beneath it, the last component
// never followed): the descriptor, or a negative value when the path is
// refused or the open fails. Nothing is traced: the caller decides.
i64 open_read(const u8* path, i64 n);
// Records the explanation of an open_read that answered `got` (< 0), as a
// refused read of the path explains itself: under no root, a root skipped
// at start, the error.
void explain_open_failure(const char* what, const u8* path, i64 n, i64 got);
// Closes the held append descriptor, if any; 1 on success (plain trap when
// the close fails).
i64 release_held_append();

inline i64 root_count() { return state.root_count; }
// The descriptor of the first directory root, or -1 when there is none.
i64 first_directory_root();

}  // namespace zevo::fs
