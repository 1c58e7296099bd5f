// The three small operations behind one entry for the dispatcher.
#include "runtime/caps/misc/misc.h"

#include "runtime/base/explain.h"
#include "runtime/contract/wires.h"
#include "runtime/trap/trap.h"
#include "runtime/values/strings.h"

namespace zevo::misc {

void refuse_form(i64 w, i64 s) {
  explain::cause_form(w, str::bytes(s), str::length(s));
  trap::plain();
}

i64 operation(i64 w, i64 s) {
  switch (w) {
    case ZV_WIRE_DIGEST: return digest(s);
    case ZV_WIRE_CLOCK: return clock(s);
    default: return entropy(s);
  }
}

}  // namespace zevo::misc
