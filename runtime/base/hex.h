// Lowercase hexadecimal, two characters per byte, high half first: the one
// encoder and decoder of the runtime (network data, entropy draws, digests).
// Pure, table-driven single passes.
#pragma once
#include "runtime/base/types.h"

namespace zevo::hex {

// Writes 2n characters at out.
void encode(const u8* in, i64 n, u8* out);
// Decodes h characters (h even) into h / 2 bytes at out. False when a
// character is outside "0123456789abcdef" (out may then hold garbage).
bool decode(const u8* in, i64 h, u8* out);

}  // namespace zevo::hex
