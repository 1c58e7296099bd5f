// The three small operations behind one entry for the dispatcher.
#include "runtime/caps/misc/misc.h"

#include "runtime/contract/wires.h"

namespace zevo::misc {

i64 operation(i64 w, i64 s) {
  switch (w) {
    case ZV_WIRE_DIGEST: return digest(s);
    case ZV_WIRE_CLOCK: return clock(s);
    default: return entropy(s);
  }
}

}  // namespace zevo::misc
