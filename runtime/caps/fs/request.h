// The four request forms of the filesystem operation, told apart by the
// separator words inside the request. Pure: no system calls, no global state.
#pragma once
#include "runtime/base/types.h"

namespace zevo::fs {

enum class Form : u8 { kRead, kExists, kReplace, kAppend, kRefused };

struct Request {
  Form form;
  i64 path_len;  // the path is the request's first path_len bytes
  i64 data_at;   // replace and append: data starts here and runs to the end
  i64 data_len;
};

// Append when "APPEND_SEP" comes first (before any "WRITE_SEP"), replace when
// "WRITE_SEP" is present, existence test for "EXISTS_SEP", otherwise a read,
// unless a reserved word is present. An append or replace whose word occurs
// more than once, and a read with a reserved word, are refused.
Request parse_request(const u8* s, i64 n);

}  // namespace zevo::fs
