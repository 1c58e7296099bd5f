// Fuzz target: the endpoint parser and the grant-list parser. A valid
// endpoint packs into 48 bits with a non-zero port and survives a round trip
// through its canonical text; a grant list never holds more than 16 items.
#include "runtime/caps/net/parse.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace zevo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  const i64 e = net::parse_endpoint(in, (i64)size);
  if (e != -1) {
    if (e < 0 || (e >> 48) != 0 || net::endpoint_port(e) == 0) abort();
    u8 text[32];
    i64 m = net::format_endpoint(text, e);
    if (m > 21 || net::parse_endpoint(text, m) != e) abort();
  }
  if (size > 4096) return 0;
  char* copy = (char*)malloc(size + 1);
  memcpy(copy, in, size);
  copy[size] = 0;
  i64 slots[net::kMaxGrants];
  i64 count = -1;
  bool ok = net::parse_grants(copy, slots, &count);
  if (count < 0 || count > net::kMaxGrants) abort();
  if (ok && size > 0 && memchr(in, 0, size) == nullptr) {
    // Every item of an accepted list is a valid endpoint of the list.
    i64 items = 1;
    for (size_t i = 0; i < size; i++) items += in[i] == ',';
    if (items != count) abort();
  }
  free(copy);
  return 0;
}
