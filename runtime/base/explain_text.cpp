// The text of explanations: error names and meanings, and the line itself.
// Pure: no system calls, no global state.
#include "runtime/base/explain.h"
#include "runtime/base/text.h"

namespace zevo::explain {
namespace {

// One row of the table: an error number, its short name and the meaning shown to an operator.
struct Errno {
  i64 number;
  const char* name;
  const char* text;
};
// The error numbers the runtime's calls report (the same on both
// architectures).
constexpr Errno kErrnos[] = {
    {1, "EPERM", "operation not permitted"},
    {2, "ENOENT", "no such file or directory"},
    {3, "ESRCH", "no such process"},
    {4, "EINTR", "interrupted"},
    {5, "EIO", "input/output error"},
    {6, "ENXIO", "no such device or address"},
    {7, "E2BIG", "argument list too long"},
    {8, "ENOEXEC", "not an executable"},
    {9, "EBADF", "bad descriptor"},
    {11, "EAGAIN", "would block"},
    {12, "ENOMEM", "out of memory"},
    {13, "EACCES", "permission denied"},
    {14, "EFAULT", "bad address"},
    {16, "EBUSY", "busy"},
    {17, "EEXIST", "already exists"},
    {18, "EXDEV", "not on the same file system"},
    {19, "ENODEV", "no such device"},
    {20, "ENOTDIR", "not a directory"},
    {21, "EISDIR", "is a directory"},
    {22, "EINVAL", "invalid argument"},
    {23, "ENFILE", "too many open files in the system"},
    {24, "EMFILE", "too many open files"},
    {26, "ETXTBSY", "text file busy"},
    {27, "EFBIG", "file too large"},
    {28, "ENOSPC", "no space left on device"},
    {30, "EROFS", "read-only file system"},
    {31, "EMLINK", "too many links"},
    {32, "EPIPE", "broken pipe"},
    {36, "ENAMETOOLONG", "file name too long"},
    {38, "ENOSYS", "the kernel does not have the call, or a system-call policy refused it"},
    {39, "ENOTEMPTY", "directory not empty"},
    {40, "ELOOP", "symbolic link where none may be"},
    {95, "EOPNOTSUPP", "not supported"},
    {97, "EAFNOSUPPORT", "address family not supported"},
    {98, "EADDRINUSE", "address already in use"},
    {99, "EADDRNOTAVAIL", "address not available on this machine"},
    {100, "ENETDOWN", "network is down"},
    {101, "ENETUNREACH", "network unreachable"},
    {103, "ECONNABORTED", "connection aborted"},
    {104, "ECONNRESET", "connection reset by peer"},
    {105, "ENOBUFS", "no buffer space"},
    {110, "ETIMEDOUT", "timed out"},
    {111, "ECONNREFUSED", "connection refused"},
    {113, "EHOSTUNREACH", "host unreachable"},
    {115, "EINPROGRESS", "in progress"},
    {122, "EDQUOT", "disk quota exceeded"},
};

// A linear scan of kErrnos for the first row with the number. Any number not in the table gives
// nullptr, including 0, negatives and gaps such as 10.
const Errno* find(i64 err) {
  for (const Errno& e : kErrnos)
    if (e.number == err) return &e;
  return nullptr;
}

// An append-only writer into buf. Once n reaches cap, every further byte is dropped, so an
// overlong line is cut short instead of running past buf.
struct Line {
  u8* buf;
  i64 n;
  i64 cap;
  void byte(u8 c) {
    if (n < cap) buf[n++] = c;
  }
  void put(const char* s) {
    for (; *s != 0; s++) byte((u8)*s);
  }
  void number(i64 v) {
    u8 d[24];
    i64 k = text::format_signed(d, v);
    for (i64 i = 0; i < k; i++) byte(d[i]);
  }
  // The detail in double quotes; bytes that are not printable ASCII (and the
  // quote and backslash) as \xNN, so the line stays one line of text.
  void quoted(const u8* p, i64 len) {
    // Each byte that is escaped costs four bytes (a newline becomes \x0a). A long detail can
    // therefore reach the cap and lose its closing quote.
    byte('"');
    for (i64 i = 0; i < len; i++) {
      u8 c = p[i];
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        byte(c);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        byte('\\');
        byte('x');
        // The high nibble comes first, then the low one: byte 0x1b gives '1' then 'b'.
        byte((u8)kHex[c >> 4]);
        byte((u8)kHex[c & 15]);
      }
    }
    byte('"');
  }
};

}  // namespace

const char* errno_name(i64 err) {
  const Errno* e = find(err);
  return e == nullptr ? nullptr : e->name;
}

const char* errno_text(i64 err) {
  const Errno* e = find(err);
  return e == nullptr ? nullptr : e->text;
}

i64 format_line(u8* buf, const State& s, const char* version) {
  // The cap is one below kLineBytes, so the newline written at the end always has room.
  Line l{buf, 0, kLineBytes - 1};
  l.put("zevo: ");
  // A setting's name may come with its "=" (as it is looked up); not shown.
  const char* what = s.what != nullptr ? s.what : "stopped";
  i64 wl = text::length(what);
  // Only one trailing "=" is dropped, so "ZEVO_FUEL=" shows as "ZEVO_FUEL".
  if (wl > 0 && what[wl - 1] == '=') wl--;
  for (i64 i = 0; i < wl; i++) l.byte((u8)what[i]);
  if (s.has_detail) {
    // The space is written only when some text precedes the detail. An empty what, as the
    // application's own notes use, starts the line with the detail itself.
    if (wl > 0) l.byte(' ');
    if (s.bare) {
      for (i64 i = 0; i < s.detail_len; i++) l.byte(s.detail[i]);
    } else {
      l.quoted(s.detail, s.detail_len);
    }
    if (s.cut) l.put("...");
  }
  if (s.after != nullptr) l.put(s.after);
  // A known number shows as ": ENOENT (no such file or directory)". An unlisted one shows as ":
  // error 300".
  if (s.err > 0) {
    l.put(": ");
    const char* name = errno_name(s.err);
    if (name != nullptr) {
      l.put(name);
      l.put(" (");
      l.put(errno_text(s.err));
      l.put(")");
    } else {
      l.put("error ");
      l.number(s.err);
    }
  }
  l.put(" (");
  l.put(version);
  l.put(")");
  // This bypasses byte(). Here n is at most kLineBytes - 1, so the newline lands inside buf and
  // the length returned is at most kLineBytes.
  l.buf[l.n++] = '\n';
  return l.n;
}

}  // namespace zevo::explain
