// The payload file is mapped read and execute. The ISA word must name the
// architecture this runtime was built for.
#include "runtime/start/runner.h"

#include "runtime/arch/arch.h"
#include "runtime/base/explain.h"
#include "runtime/base/io.h"
#include "runtime/base/kernel.h"
#include "runtime/base/process.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/base/text.h"
#include "runtime/interface/table.h"

namespace zevo::runner {

static constexpr char kUsage[] =
    "zevo-runner: usage: PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]\n";

void usage(i64 status) { io::message_exit(kUsage, sizeof(kUsage) - 1, status); }

namespace {

// The usage message, after the explanation of what was wrong, which always
// names the ISA word this runner takes.
constexpr char kIsaNote[] = " (this runner's ISA word is \"" ZEVO_ARCH_NAME "\")";

ZEVO_NORETURN void usage_because(i64 status, const char* what, const char* detail = nullptr,
                                 i64 err = 0) {
  // The explanation carries the ISA note, so a wrong-ISA failure shows the word this build
  // expects.
  explain::cause(what, detail, kIsaNote, err);
  explain::say();
  usage(status);
}

// Signed decimal: an optional "-" and 1 to 19 digits, -2^63 .. 2^63 - 1.
// Returns false when the text is not one.
bool signed_value(const char* s, i64* out) {
  if (s[0] == '-') {
    i64 v = text::parse_decimal(s + 1);
    // A kWordMin result is stored without negation, since negating it would overflow; this covers
    // -2^63.
    if (v == kWordMin) {
      *out = v;
      return true;
    }
    // Any other negative result means the digits did not parse.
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

Command check_command_line(i64 c, char** argv, i64 entry_args[5]) {
  i64 k = c;
  // k becomes the index of the first "--", or c when there is none; only words before k are
  // checked.
  for (i64 i = 1; i < c; i++) {
    if (text::exact(argv[i], "--")) {
      k = i;
      break;
    }
  }
  // ARITY is parsed only when argv[3] exists. Otherwise it is 0, and the k < 6 check below rejects
  // the line.
  const i64 arity = k >= 4 ? text::parse_decimal(argv[3]) : 0;
  if (k < 6) usage_because(2, "the command line needs PAYLOAD OFFSET ARITY ISA ALLOW");
  if (arity < 0 || arity > 5) usage_because(2, "ARITY must be 0 to 5, not", argv[3]);
  // With ARITY 2, k must be 8: the program name, five fixed words and two I64-ARG words.
  if (k != 6 + arity)
    usage_because(2, "the number of I64-ARG words before \"--\" is not ARITY", argv[3]);
  if (!text::exact(argv[4], arch::kName)) usage_because(2, "wrong ISA word", argv[4]);
  const i64 offset = text::parse_decimal(argv[2]);
  if (offset < 0) usage_because(2, "OFFSET is not a decimal number:", argv[2]);
  for (i64 i = 0; i < 5; i++) {
    // Slots beyond ARITY are zeroed, so the entry always receives five defined words.
    entry_args[i] = 0;
    if (i < arity && !signed_value(argv[6 + i], &entry_args[i]))
      usage_because(2, "I64-ARG is not a signed 64-bit decimal:", argv[6 + i]);
  }
  // With c = 10 and "--" at index 8, the guest sees 1 argument, starting at argv[9].
  process::state.argc = k < c ? c - (k + 1) : 0;
  process::state.argv = argv + k + 1;
  return Command{offset, argv[5], argv[1]};
}

u8* load_payload(const char* path) {
  using namespace kernel;
  i64 fd = sys::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) usage_because(1, "cannot open the payload", path, -fd);
  auto* st = (Stat*)kernel_record_area();
  // A failed fstat gives -1, so it takes the same usage path as an empty file.
  const i64 size = sys::fstat(fd, st) >= 0 ? st->size : -1;
  if (size <= 0) usage_because(2, "the payload is empty or not a file:", path);
  // The mapping is rounded up to whole 4096-byte pages; a 5000-byte payload reserves 8192.
  const i64 rounded = (size + 4095) & ~(i64)4095;
  u8* area = io::reserve(rounded);
  bool failed = false;
  for (i64 done = 0; done < size;) {
    i64 r = sys::read(fd, area + done, size - done);
    if (r == -EINTR) continue;
    if (r <= 0) {
      failed = true;
      break;
    }
    done += r;
  }
  sys::close(fd);
  // The payload becomes read-and-execute only after it is fully read; it is never writable and
  // executable at once.
  if (sys::mprotect(area, rounded, PROT_READ | PROT_EXEC) < 0) failed = true;
  // Base and length are published before the failure check, so they hold the mapped area whenever
  // usage_because runs.
  table().image_base = area;
  table().image_length = size;
  if (failed) usage_because(1, "cannot read the payload into executable memory:", path);
  return area;
}

}  // namespace zevo::runner
