/* Returns its first entry argument, or 42 when that is 0. */
#include "runtime/contract/zevo.h"

__attribute__((section(".text.zevo_payload_entry"))) zv_word zevo_payload(zv_table* t, zv_word a0,
                                                                          zv_word a1, zv_word a2,
                                                                          zv_word a3, zv_word a4) {
  ZV_FUEL(t);
  return a0 == 0 ? 42 : a0;
}
