// Wire 3: the SHA-256 digest of the request's bytes, as 64 lowercase
// hexadecimal characters. The message is hashed where it lies; the working
// state, the last block and the text use the text area.
#include "runtime/caps/misc/forms.h"
#include "runtime/caps/misc/sha256.h"
#include "runtime/interface/wires.h"
#include "runtime/start/globals.h"
#include "runtime/values/strings.h"

namespace zevo {

i64 wire::digest(i64 s) {
  static_assert(sizeof(sha256::Work) + 32 + 64 <= 4096);
  auto* work = (sha256::Work*)text_area();
  u8* sum = text_area() + sizeof(sha256::Work);
  u8* hex = sum + sha256::kDigestBytes;
  sha256::digest(str::bytes(s), str::length(s), work, sum);
  misc::hex_lower(sum, sha256::kDigestBytes, hex);
  return str::intern(hex, 2 * sha256::kDigestBytes);
}

}  // namespace zevo
