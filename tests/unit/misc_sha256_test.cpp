/*
 * Tests sha256::digest against known digests, hex-encoding each 32-byte sum for comparison. The
 * caller supplies a sha256::Work scratch area and the output array. The tests cover example
 * messages and lengths around the padding edges. They also cover arbitrary byte values, and check
 * that the message buffer is read but left unchanged.
 */
#include "runtime/base/hex.h"
#include "runtime/caps/misc/sha256.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

namespace {

// Returns the 64-character lowercase hex of msg's digest. The buffer holds 65 zeroed characters,
// so the std::string constructor finds a terminator right after the encoded text.
std::string hex_digest(const std::string& msg) {
  sha256::Work work;
  u8 sum[32];
  sha256::digest((const u8*)msg.data(), (i64)msg.size(), &work, sum);
  char hex[65] = {};
  hex::encode(sum, 32, (u8*)hex);
  return hex;
}

struct Case {
  std::string msg;
  const char* want;
};

}  // namespace

// FIPS 180-4 example messages.
TEST(MiscSha256, PublishedVectors) {
  // The rows run from the empty message up to a million bytes, which spans many full blocks.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_digest(c.msg), c.want) << c.msg.size() << " bytes";
}

// Padding boundaries: one block or two for the tail, around 56 and 64 bytes
// and their next multiples. Expected values from Python's hashlib.
TEST(MiscSha256, PaddingBoundaries) {
  // Padding plus the 8-byte length fits in the last block only while the tail is at most 55 bytes,
  // so 56 needs an extra block and 64 and 65 cross a block edge. 119 and 120 repeat the 55/56 edge
  // one block later, and 127 to 129 repeat the 64 edge.
  const std::pair<int, const char*> cases[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {57, "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {111, "6374f73208854473827f6f6a3f43b1f53eaa3b82c21c1a6d69a2110b2a79baad"},
      {112, "f54353008a2553262ecdc4a34749563ba0950e8b0fc8652780b0a614b99683c1"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
      {127, "c57e9278af78fa3cab38667bef4ce29d783787a2f731d4e12200270f0c32320a"},
      {128, "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
      {129, "c12cb024a2e5551cca0e08fce8f1c5e314555cc3fef6329ee994a3db752166ae"},
  };
  for (auto& [n, want] : cases) EXPECT_EQ(hex_digest(std::string(n, 'a')), want) << n;
}

// Bytes above 0x7f (the message is hashed as bytes, not as characters).
TEST(MiscSha256, AnyBytes) {
  std::string all;
  // All 256 byte values in order; (char)i for values above 127 must not change the bytes that get
  // hashed.
  for (int i = 0; i < 256; i++) all.push_back((char)i);
  EXPECT_EQ(hex_digest(all), "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880");
  EXPECT_EQ(hex_digest("h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93"),
            "c2a59c71097b678dc5af2eb1f98ddc575b63948b0fa6740071a945673aaada4d");
  EXPECT_EQ(hex_digest("The quick brown fox jumps over the lazy dog"),
            "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592");
}

// The message is only read: full blocks in place, the tail copied.
TEST(MiscSha256, ReadsExactlyTheMessage) {
  // Exactly sized heap buffers, so ASan catches any read past the end.
  for (int n : {0, 1, 55, 64, 100}) {
    // Passing nullptr for the empty message holds digest to reading nothing when the length is 0.
    // The comparison afterwards shows the input is left as it was.
    std::vector<u8> msg(n, 'a');
    sha256::Work work;
    u8 sum[32];
    sha256::digest(n ? msg.data() : nullptr, n, &work, sum);
    EXPECT_EQ(msg, std::vector<u8>(n, 'a'));
  }
}
