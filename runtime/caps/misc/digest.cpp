// Wire 3: the SHA-256 digest of the request's bytes, as 64 lowercase
// hexadecimal characters: of a string's bytes, or of a byte vector's (the
// byte-vector form of the host call, given the bytes). The message is hashed
// where it lies; the working state, the last block and the text use the text
// area.
#include "runtime/base/hex.h"
#include "runtime/base/scratch.h"
#include "runtime/caps/misc/misc.h"
#include "runtime/caps/misc/sha256.h"
#include "runtime/values/strings.h"

namespace zevo::misc {

i64 digest_of(const u8* message, i64 n) {
  static_assert(sizeof(sha256::Work) + 32 + 64 <= 4096);
  auto* work = (sha256::Work*)text_area();
  u8* sum = text_area() + sizeof(sha256::Work);
  u8* text = sum + sha256::kDigestBytes;
  sha256::digest(message, n, work, sum);
  hex::encode(sum, sha256::kDigestBytes, text);
  return str::mark_accepted(str::intern(text, 2 * sha256::kDigestBytes));
}

i64 digest(i64 s) { return digest_of(str::bytes(s), str::length(s)); }

}  // namespace zevo::misc
