/*
 * Pins down TicketCrypto's ticket format and the order in which it refuses tickets. It covers
 * round trips over every padding length, damaged and truncated tickets, padding checked only once
 * the MAC holds, key rotation by expiry, and key material that is too short. A ticket is a 16-byte
 * key name, a 16-byte IV, the AES-256-CBC ciphertext and a 32-byte HMAC-SHA-256. Seal builds
 * tickets without TicketCrypto so the layout is tested from outside. Every test starts with one
 * key whose name bytes are all 0xA1, with 64 'k' bytes of material and expiry at kNow + 100.
 */
#include "tls/ticket_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace vorn {
namespace {

// A fixed clock is passed to every call, so expiry depends only on offsets from it and never on
// the real time.
constexpr time_t kNow = 1'000'000;

// A key name with every byte set to `fill`; it becomes the first 16 bytes of each ticket sealed
// under it.
TicketKeyName Name(unsigned char fill) {
    TicketKeyName n;
    n.fill(fill);
    return n;
}

// 64 bytes of material: Seal uses the first 32 as the AES-256 key and the last 32 as the HMAC key.
std::string Material(char fill) {
    return std::string(64, fill);
}

// Seals `plain` (already a whole number of blocks, padding included) the way
// the ticket format lays it out, written independently of TicketCrypto so
// that the format itself is pinned and tickets with a valid MAC but bad
// padding can be made.
std::string Seal(const TicketKeyName& name, const std::string& material, std::string plain) {
    // A fixed IV is enough because the IV travels inside the ticket and the opener reads it from
    // there.
    std::string iv(16, '\x5a');
    std::string enc(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                       reinterpret_cast<const unsigned char*>(material.data()),
                       reinterpret_cast<const unsigned char*>(iv.data()));
    // Padding is turned off, so `plain` must already be block-aligned; this lets the tests write
    // padding that is invalid on purpose.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(enc.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(enc.data()) + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    std::string head(reinterpret_cast<const char*>(name.data()), 16);
    head += iv;
    uint32_t n = uint32_t(enc.size());
    // The MAC covers the name, the IV, the ciphertext length as four big-endian bytes, then the
    // ciphertext; 16 bytes of ciphertext add 00 00 00 10.
    std::string mac_input =
        head + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + enc;
    unsigned char mac[32];
    unsigned int mac_len = 0;
    // The HMAC key is bytes 32 to 63 of the material, separate from the cipher key.
    HMAC(EVP_sha256(), material.data() + 32, 32,
         reinterpret_cast<const unsigned char*>(mac_input.data()), mac_input.size(), mac, &mac_len);
    return head + enc + std::string(reinterpret_cast<char*>(mac), mac_len);
}

class TicketCryptoTest : public ::testing::Test {
  protected:
    // The key expires at kNow + 100, so kNow + 99 is the last moment it opens tickets.
    void SetUp() override { crypto_.keys().AddKey(Name(0xA1), Material('k'), kNow + 100); }

    // Expects DecryptTicket to fail and returns its error text, so tests can compare the exact
    // message.
    std::string Open(const std::string& ticket, time_t now = kNow) {
        std::string state, error;
        EXPECT_NE(crypto_.DecryptTicket(ticket, state, error, now), 0) << "opened unexpectedly";
        return error;
    }

    TicketCrypto crypto_;
};

TEST_F(TicketCryptoTest, RoundTripOfEveryPaddingLength) {
    // The sizes sit on both sides of block boundaries, including an empty state and a state of
    // several blocks.
    for (size_t size : {0, 1, 15, 16, 17, 31, 32, 300}) {
        std::string state(size, 'x'), ticket, error, back;
        // Position-dependent bytes make a shifted or truncated result differ from the original.
        for (size_t i = 0; i < size; ++i) state[i] = char(i * 7);
        // Size 15 pads to one block, giving 16 + 16 + 16 + 32 = 80 bytes; size 16 needs a second
        // block, giving 96.
        ASSERT_EQ(crypto_.EncryptTicket(state, ticket, error, kNow), 0) << error;
        // Padding is 1 to 16 bytes: a whole block is added when the state
        // already fills its last block.
        EXPECT_EQ(ticket.size(), 16 + 16 + (size / 16 + 1) * 16 + 32) << size;
        EXPECT_EQ(ticket.substr(0, 16), std::string(16, '\xA1'));
        ASSERT_EQ(crypto_.DecryptTicket(ticket, back, error, kNow), 0) << error;
        EXPECT_EQ(back, state);
    }
}

TEST_F(TicketCryptoTest, TheFormatIsTheDocumentedOne) {
    std::string state, error;
    std::string plain = "session-state";
    // "session-state" is 13 bytes, so three bytes of value 3 fill the block to 16.
    plain.append(3, '\x03');
    ASSERT_EQ(crypto_.DecryptTicket(Seal(Name(0xA1), Material('k'), plain), state, error, kNow), 0)
        << error;
    EXPECT_EQ(state, "session-state");
}

TEST_F(TicketCryptoTest, DamagedTicketsAreRefusedWithTheFirstFailingCheck) {
    std::string ticket, error;
    ASSERT_EQ(crypto_.EncryptTicket("state of a session", ticket, error, kNow), 0);
    const std::string mac_invalid = "Ticket MAC was invalid";
    struct Case {
        const char* what;
        size_t flip_at;  // index of a byte to flip, or npos
        size_t keep;     // bytes kept from the front, or npos
        std::string want;
    };
    const size_t all = std::string::npos;
    // Flipping bit 0x04 of byte 3 changes the key name, so the key lookup fails before the MAC is
    // checked. The message shows that byte as a1 ^ 04 = a5. Flips in the IV, the ciphertext or the
    // MAC all fail on the MAC.
    const Case cases[] = {
        {"key name", 3, all,
         "Failed to find ticket key for GUID: a1a1a1a5-a1a1-a1a1-a1a1-a1a1a1a1a1a1"},
        {"IV", 20, all, mac_invalid},
        {"encrypted part", 40, all, mac_invalid},
        {"MAC", ticket.size() - 1, all, mac_invalid},
        {"shorter than the fixed parts", all, 63, "Received ticket was too short."},
        {"no encrypted block", all, 64,
         "Received ticket wasn't a non-zero integer number of blocks."},
        {"partial block", all, ticket.size() - 1,
         "Received ticket wasn't a non-zero integer number of blocks."},
        {"empty", all, 0, "Received ticket was too short."},
    };
    for (const Case& c : cases) {
        std::string t = ticket;
        // Each case damages a fresh copy of the one good ticket, either by flipping a bit or by
        // truncating it.
        if (c.flip_at != all) t[c.flip_at] ^= 0x04;
        if (c.keep != all) t.resize(c.keep);
        EXPECT_EQ(Open(t), c.want) << c.what;
    }
}

TEST_F(TicketCryptoTest, PaddingIsCheckedAfterTheMAC) {
    const struct {
        std::string plain;
        std::string want;
    } cases[] = {
        {std::string(15, 'a') + '\0', "Invalid ticket padding size"},
        {std::string(32, '\x11'), "Invalid ticket padding size"},
        {std::string(13, 'a') + "\x01\x03\x03", "Ticket padding was incorrect"},
        {std::string(15, 'a') + '\x20', "Ticket padding was incorrect"},
    };
    // Seal gives each plaintext a valid MAC, so the error shows which padding check rejected it
    // rather than a MAC failure.
    for (const auto& c : cases) EXPECT_EQ(Open(Seal(Name(0xA1), Material('k'), c.plain)), c.want);
}

// The second key is newer and lives longer: it seals new tickets, while tickets under the first
// key open until that key expires.
TEST_F(TicketCryptoTest, NewestKeySealsAndOlderKeysOpenUntilTheyExpire) {
    std::string old_ticket, new_ticket, error, state;
    ASSERT_EQ(crypto_.EncryptTicket("old", old_ticket, error, kNow), 0);
    crypto_.keys().AddKey(Name(0xB2), Material('m'), kNow + 1000);
    ASSERT_EQ(crypto_.EncryptTicket("new", new_ticket, error, kNow), 0);
    EXPECT_EQ(new_ticket.substr(0, 16), std::string(16, '\xB2'));

    EXPECT_EQ(crypto_.DecryptTicket(old_ticket, state, error, kNow + 99), 0) << error;
    EXPECT_EQ(state, "old");
    // At exactly its expiry time, kNow + 100, the first key no longer opens tickets.
    EXPECT_EQ(Open(old_ticket, kNow + 100),
              "Failed to find ticket key for GUID: a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1");
    EXPECT_EQ(crypto_.DecryptTicket(new_ticket, state, error, kNow + 100), 0);

    // Once the newest key has expired nothing is sealed, even though no
    // older key remains valid either.
    EXPECT_NE(crypto_.EncryptTicket("late", new_ticket, error, kNow + 1000), 0);
    // The 0xB2 key expires exactly at kNow + 1000, so both keys go and the set is empty.
    crypto_.keys().RemoveExpired(kNow + 1000);
    EXPECT_EQ(crypto_.keys().size(), 0u);
}

TEST_F(TicketCryptoTest, KeyMaterialTooShortIsRefused) {
    std::string ticket, error;
    ASSERT_EQ(crypto_.EncryptTicket("s", ticket, error, kNow), 0);
    // Same name, replaced by material too short for both keys.
    crypto_.keys().AddKey(Name(0xA1), std::string(40, 'k'), kNow + 100);
    EXPECT_EQ(Open(ticket), "Ticket key material is too short");
    EXPECT_NE(crypto_.EncryptTicket("s", ticket, error, kNow), 0);
}

}  // namespace
}  // namespace vorn
