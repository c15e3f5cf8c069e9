// SHA-256 against the FIPS 180-4 examples and around the padding boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "library/sha256.h"

namespace {

// n bytes of a fixed pattern that uses every byte value.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 31 + 7) & 0xff);
  return s;
}

TEST(Sha256, MatchesTheStandardsExamples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding no longer fits, a second block follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 896 bits: two whole blocks of message.
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256hex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, LengthsAroundThePaddingBoundary) {
  // 55 bytes still take their length in the same block, 56 do not; 64 is
  // one whole block; 119 and 120 repeat the boundary one block later.
  struct Case {
    size_t length;
    const char* digest;
  };
  const Case cases[] = {
      {55, "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
      {56, "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
      {63, "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
      {64, "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
      {65, "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
      {119, "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
      {120, "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
      {128, "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256hex(pattern(c.length)), c.digest) << c.length << " bytes";
}

TEST(Sha256, HashesEveryByteIncludingNul) {
  // The digest covers the bytes, not a C string: a NUL does not end it.
  std::string withNul("ab\0cd", 5);
  EXPECT_NE(sha256hex(withNul), sha256hex("ab"));
  EXPECT_EQ(sha256hex(withNul), sha256hex(std::string("ab\0cd", 5)));
  EXPECT_EQ(sha256hex(std::string(1, '\0')), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  // A download arrives in pieces that fall anywhere on the 64-byte blocks.
  const std::string whole = pattern(1000);
  const std::string digest = sha256hex(whole);
  for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(999), size_t(1000)}) {
    Sha256 sum;
    for (size_t at = 0; at < whole.size(); at += piece) sum.add(whole.data() + at, std::min(piece, whole.size() - at));
    EXPECT_EQ(sum.hex(), digest) << piece << "-byte pieces";
  }
  Sha256 none;
  EXPECT_EQ(none.hex(), sha256hex(""));
}

}  // namespace
