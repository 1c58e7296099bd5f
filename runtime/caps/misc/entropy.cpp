// Wire 23: fresh random bytes from the kernel as lowercase hexadecimal. The
// raw draw and its text live in the text area and are zeroed before return.
#include "runtime/base/hex.h"
#include "runtime/base/kernel.h"
#include "runtime/base/scratch.h"
#include "runtime/base/sys.h"
#include "runtime/caps/misc/forms.h"
#include "runtime/caps/misc/misc.h"
#include "runtime/contract/wires.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::misc {

i64 entropy(i64 s) {
  const i64 want = entropy_count(str::bytes(s), str::length(s));
  if (want < 0) refuse_form(ZV_WIRE_ENTROPY, s);

  // Raw bytes in the first 256 bytes of the text area, their text after.
  u8* raw = text_area();
  u8* text = raw + kEntropyMax;
  i64 got = 0;
  while (got < want) {
    // Flags 0: waits only while the kernel's pool is not yet initialised.
    const i64 r = sys::getrandom(raw + got, want - got, 0);
    if (r == -kernel::EINTR) continue;
    if (r == -kernel::ENOSYS) trap::capability("entropy/draw", "entropy/unavailable");
    if (r <= 0 || r > want - got) trap::plain();
    got += r;
  }
  hex::encode(raw, want, text);
  const i64 reply = str::intern(text, 2 * want);

  // No copy of the draw outlives the operation outside the reply.
  __builtin_memset(raw, 0, (usize)(kEntropyMax + 2 * kEntropyMax));
  __asm__ volatile("" : : "r"(raw) : "memory");
  return reply;
}

}  // namespace zevo::misc
