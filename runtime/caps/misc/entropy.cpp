// Wire 23: fresh random bytes from the kernel as lowercase hexadecimal. The
// raw draw and its text live in the text area and are zeroed before return.
#include "runtime/caps/misc/forms.h"
#include "runtime/interface/wires.h"
#include "runtime/limits/trap.h"
#include "runtime/start/globals.h"
#include "runtime/start/sys.h"
#include "runtime/values/strings.h"

namespace zevo {

i64 wire::entropy(i64 s) {
  const i64 want = misc::entropy_count(str::bytes(s), str::length(s));
  if (want < 0) trap::plain();

  // Raw bytes in the first 256 bytes of the text area, their text after.
  u8* raw = text_area();
  u8* hex = raw + misc::kEntropyMax;
  i64 got = 0;
  while (got < want) {
    // Flags 0: waits only while the kernel's pool is not yet initialised.
    const i64 r = sys::getrandom(raw + got, want - got, 0);
    if (r == -sys::kEINTR) continue;
    if (r == -sys::kENOSYS) trap::capability("entropy/draw", "entropy/unavailable");
    if (r <= 0 || r > want - got) trap::plain();
    got += r;
  }
  misc::hex_lower(raw, want, hex);
  const i64 reply = str::intern(hex, 2 * want);

  // No copy of the draw outlives the operation outside the reply.
  __builtin_memset(raw, 0, (usize)(misc::kEntropyMax + 2 * misc::kEntropyMax));
  __asm__ volatile("" : : "r"(raw) : "memory");
  return reply;
}

}  // namespace zevo
