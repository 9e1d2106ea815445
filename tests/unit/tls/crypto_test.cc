/*
 * Checks the crypto provider against known digests and an HMAC, a SHA-2 size it does not support,
 * and two random draws. It then checks that Release empties getprovider while a handle taken
 * earlier keeps working. Each Initialize is paired with a Release so no provider outlives the
 * test.
 */
#include "tls/crypto.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Turns each byte into two lower-case hex digits, high nibble first, so digests compare as
// readable text; for example, byte 0xA5 becomes "a5".
std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TEST(CryptoTest, ProviderGivesKnownAnswers) {
    std::string error;
    ASSERT_EQ(Crypto::Initialize(error), 0) << error;
    SharedFastCryptoProvider p = Crypto::getprovider();
    ASSERT_TRUE(p);
    EXPECT_EQ(Hex(p->md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hex(p->sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(p->sha2(256, "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231, test case 2.
    EXPECT_EQ(Hex(p->hmacsha2(256, "Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // 333 is not a SHA-2 output size, so the provider answers an empty string instead of a digest.
    EXPECT_EQ(p->sha2(333, "abc"), "");
    unsigned char a[16] = {}, b[16] = {};
    EXPECT_EQ(p->random(a, sizeof a), 0);
    EXPECT_EQ(p->random(b, sizeof b), 0);
    // Two independent 16-byte draws coming out equal is treated as a failure of the generator.
    EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));

    Crypto::Release();
    EXPECT_FALSE(Crypto::getprovider());
    // The handle taken before the release still works.
    EXPECT_EQ(p->md5("").size(), 16u);
    // Initialize must work again after a Release, and the last Release leaves no provider behind
    // for later tests.
    ASSERT_EQ(Crypto::Initialize(error), 0);
    Crypto::Release();
}

}  // namespace
}  // namespace vorn
