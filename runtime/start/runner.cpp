// Runner mode: the work comes from the command line
//   PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]
// and the payload file becomes the program image, mapped read and execute.
// The ISA word must name the architecture this runtime was built for.
#include "runtime/arch/arch.h"
#include "runtime/start/globals.h"
#include "runtime/start/hooks.h"
#include "runtime/start/io.h"
#include "runtime/start/sys.h"
#include "runtime/start/text.h"

namespace zevo {

static constexpr char kUsage[] =
    "zevo-runner: usage: PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]\n";

void runner_usage(i64 status) { io::message_exit(kUsage, sizeof(kUsage) - 1, status); }

namespace {

// Signed decimal: an optional "-" and 1 to 19 digits, -2^63 .. 2^63 - 1.
// Returns false when the text is not one.
bool signed_value(const char* s, i64* out) {
  if (s[0] == '-') {
    i64 v = text::parse_decimal(s + 1);
    if (v == kWordMin) {
      *out = v;
      return true;
    }
    if (v < 0) return false;
    *out = -v;
    return true;
  }
  i64 v = text::parse_decimal(s);
  if (v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

RunnerCommand runner_check_command_line(i64 c, char** argv) {
  i64 k = c;
  for (i64 i = 1; i < c; i++) {
    if (text::exact(argv[i], "--")) {
      k = i;
      break;
    }
  }
  const i64 arity = k >= 4 ? text::parse_decimal(argv[3]) : 0;
  if (arity < 0 || arity > 5 || k != 6 + arity) runner_usage(2);
  if (!text::exact(argv[4], arch::kName)) runner_usage(2);
  const i64 offset = text::parse_decimal(argv[2]);
  if (offset < 0) runner_usage(2);
  Globals& g = G();
  for (i64 i = 0; i < 5; i++) {
    g.entry_args[i] = 0;
    if (i < arity && !signed_value(argv[6 + i], &g.entry_args[i])) runner_usage(2);
  }
  g.argc = k < c ? c - (k + 1) : 0;
  g.argv = argv + k + 1;
  return RunnerCommand{offset, argv[5], argv[1]};
}

u8* runner_load_payload(const char* path) {
  i64 fd = sys::openat(sys::AT_FDCWD, path, sys::O_RDONLY | sys::O_CLOEXEC, 0);
  if (fd < 0) runner_usage(1);
  u8* st = kernel_record_area();
  i64 size = 0;
  if (sys::fstat(fd, st) >= 0) __builtin_memcpy(&size, st + arch::kStatSizeOffset, 8);
  else size = -1;
  if (size <= 0) runner_usage(2);
  const i64 rounded = (size + 4095) & ~(i64)4095;
  u8* area = io::reserve(rounded);
  bool failed = false;
  for (i64 done = 0; done < size;) {
    i64 r = sys::read(fd, area + done, size - done);
    if (r == -sys::kEINTR) continue;
    if (r <= 0) {
      failed = true;
      break;
    }
    done += r;
  }
  sys::close(fd);
  if (sys::mprotect(area, rounded, sys::PROT_READ | sys::PROT_EXEC) < 0) failed = true;
  T().image_base = area;
  T().image_length = size;
  if (failed) runner_usage(1);
  return area;
}

}  // namespace zevo
