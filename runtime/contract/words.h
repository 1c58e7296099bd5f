/* The words inside a filesystem request (wire 35) that select its form, and
 * the reserved words that no form accepts, in the order they are tested.
 * Plain C: application code sees them through runtime/contract/zevo.h, so
 * an application can keep outside text from changing what its request does.
 */
#ifndef ZEVO_CONTRACT_WORDS_H
#define ZEVO_CONTRACT_WORDS_H

#define ZV_FS_WRITE_SEP "WRITE_SEP"
#define ZV_FS_APPEND_SEP "APPEND_SEP"
#define ZV_FS_EXISTS_SEP "EXISTS_SEP"
#define ZV_FS_RESERVED_WORDS                                                                 \
  "RANGE_SEP", "STAT_SEP", "MTIME_SEP", "CHMOD_SEP", "MKDIR_SEP", "UNLINK_SEP", "RMDIR_SEP", \
      "RENAME_SEP", "FSYNC_SEP", "MKTEMP_SEP", "NOFOLLOW_SEP", "OWNER_SEP"
/* Every word that makes a request something other than a plain read. */
#define ZV_FS_REQUEST_WORDS \
  ZV_FS_WRITE_SEP, ZV_FS_APPEND_SEP, ZV_FS_EXISTS_SEP, ZV_FS_RESERVED_WORDS

#endif /* ZEVO_CONTRACT_WORDS_H */
