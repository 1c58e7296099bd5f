/*
 * Defines the scratch record and reserves the text buffer on first demand.
 */
#include "runtime/base/scratch.h"

#include "runtime/base/io.h"

namespace zevo::scratch {

ZEVO_STATE State state{};

void ensure_text() {
  // The null check makes repeated calls cost nothing after the first reservation.
  if (state.text == nullptr) state.text = io::reserve(kTextBytes);
}

}  // namespace zevo::scratch
