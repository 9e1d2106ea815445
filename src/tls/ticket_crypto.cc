/*
 * Keeps session-ticket keys and seals and opens TLS session tickets with them. RollingKeyStore
 * holds keys in the order they were added, newest last; each key's material supplies an AES-256
 * key in its first 32 bytes and an HMAC-SHA-256 key in the next 32. EncryptTicket seals state with
 * the newest key as name, IV, CBC ciphertext and MAC; DecryptTicket finds the key by the ticket's
 * name and checks the MAC before decrypting. SetupLibraryTicket instead primes the library's own
 * cipher and MAC contexts from the same key halves.
 */
#include "tls/ticket_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "tls/openssl_util.h"

namespace vorn {

namespace {

constexpr size_t kAESKeySize = 32;
constexpr size_t kMACKeySize = 32;

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// OPENSSL_cleanse zeroes the bytes in a way the compiler cannot optimise away as a dead store.
void Wipe(std::string& s) {
    OPENSSL_cleanse(s.data(), s.size());
}

// HMAC-SHA-256 over name | IV | be32(length of encrypted) | encrypted.
bool TicketMAC(const TicketKey& key, const unsigned char* name, const unsigned char* iv,
               std::string_view encrypted, unsigned char out[TicketCrypto::kMACSize]) {
    std::string input;
    input.reserve(TicketCrypto::kNameSize + TicketCrypto::kIVSize + 4 + encrypted.size());
    input.append(reinterpret_cast<const char*>(name), TicketCrypto::kNameSize);
    input.append(reinterpret_cast<const char*>(iv), TicketCrypto::kIVSize);
    // The length is bound into the MAC big-endian, so 48 encrypted bytes add 00 00 00 30; name and
    // IV are covered too.
    uint32_t n = uint32_t(encrypted.size());
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    input.append(length, 4);
    input.append(encrypted);
    size_t out_len = 0;
    // The MAC key is the material that follows the AES key.
    unsigned char* r =
        EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, Bytes(key.material) + kAESKeySize,
                  kMACKeySize, Bytes(input), input.size(), out, TicketCrypto::kMACSize, &out_len);
    if (r == nullptr || out_len != TicketCrypto::kMACSize) {
        ERR_clear_error();
        return false;
    }
    return true;
}

// AES-256-CBC over whole blocks; the caller handles the padding so that it
// can check it itself after the MAC.
bool CBC(bool encrypt, const TicketKey& key, const unsigned char* iv, std::string_view in,
         std::string& out) {
    tls_internal::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // Padding is off, so the output is exactly as long as the input, which must be whole blocks.
    out.assign(in.size(), '\0');
    int len = 0, tail = 0;
    bool ok = ctx &&
              EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, Bytes(key.material), iv,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                               Bytes(in), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len,
                                 &tail) == 1 &&
              size_t(len + tail) == in.size();
    // On any failure the partial output is wiped and cleared, so callers never see half-processed
    // bytes.
    if (!ok) {
        ERR_clear_error();
        Wipe(out);
        out.clear();
    }
    return ok;
}

}  // namespace

RollingKeyStore::~RollingKeyStore() {
    for (TicketKey& k : keys_) Wipe(k.material);
}

// A key with an existing name replaces it and moves to the end, becoming the newest.
void RollingKeyStore::AddKey(const TicketKeyName& name, std::string_view material, time_t expiry) {
    auto same = std::find_if(keys_.begin(), keys_.end(),
                             [&](const TicketKey& k) { return k.name == name; });
    if (same != keys_.end()) {
        Wipe(same->material);
        keys_.erase(same);
    }
    keys_.push_back(TicketKey{name, std::string(material), expiry});
}

const TicketKey* RollingKeyStore::Newest(time_t now) const {
    // Only the last-added key can be the newest; once it has expired, this returns null even if an
    // older key is still valid.
    if (keys_.empty() || keys_.back().expiry <= now) return nullptr;
    return &keys_.back();
}

const TicketKey* RollingKeyStore::Find(const unsigned char* name, time_t now) const {
    for (const TicketKey& k : keys_) {
        // Names are unique because AddKey replaces duplicates, so the first match decides, and an
        // expired match yields null.
        if (std::memcmp(k.name.data(), name, k.name.size()) == 0)
            return k.expiry > now ? &k : nullptr;
    }
    return nullptr;
}

void RollingKeyStore::RemoveExpired(time_t now) {
    // Material is wiped before erase_if drops the entries, so no key bytes are left in freed
    // memory.
    for (TicketKey& k : keys_)
        if (k.expiry <= now) Wipe(k.material);
    std::erase_if(keys_, [now](const TicketKey& k) { return k.expiry <= now; });
}

std::string TicketCrypto::GUIDText(const unsigned char* name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < kNameSize; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, the usual GUID grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[name[i] >> 4];
        out += kHex[name[i] & 15];
    }
    return out;
}

int TicketCrypto::EncryptTicket(std::string_view state, std::string& ticket, std::string& error,
                                time_t now) const {
    const TicketKey* key = keys_.Newest(now);
    if (key == nullptr) {
        error = "No ticket key is available";
        return -1;
    }
    if (key->material.size() < kKeyMaterialSize) {
        error = "Ticket key material is too short";
        return -1;
    }
    unsigned char iv[kIVSize];
    if (RAND_bytes(iv, sizeof iv) != 1) {
        ERR_clear_error();
        error = "Could not generate a ticket IV";
        return -1;
    }
    std::string plain(state);
    // Padding is always 1 to kBlockSize bytes, each holding the pad length: with 16-byte blocks,
    // 20 bytes of state get 12 bytes of value 12, and 32 bytes get a whole extra block of 16s.
    size_t pad = kBlockSize - plain.size() % kBlockSize;
    plain.append(pad, char(pad));
    std::string encrypted;
    bool ok = CBC(true, *key, iv, plain, encrypted);
    // The plaintext copy is wiped whether or not encryption succeeded.
    Wipe(plain);
    unsigned char mac[kMACSize];
    if (!ok || !TicketMAC(*key, key->name.data(), iv, encrypted, mac)) {
        error = "Could not seal the ticket";
        return -1;
    }
    // The ticket is laid out as name, IV, ciphertext and MAC, the order DecryptTicket slices it
    // in.
    ticket.clear();
    ticket.reserve(kNameSize + kIVSize + encrypted.size() + kMACSize);
    ticket.append(reinterpret_cast<const char*>(key->name.data()), kNameSize);
    ticket.append(reinterpret_cast<const char*>(iv), kIVSize);
    ticket.append(encrypted);
    ticket.append(reinterpret_cast<const char*>(mac), kMACSize);
    return 0;
}

int TicketCrypto::DecryptTicket(std::string_view ticket, std::string& state, std::string& error,
                                time_t now) const {
    constexpr size_t kOverhead = kNameSize + kIVSize + kMACSize;
    // Lengths are checked before any key lookup, so malformed tickets fail cheaply.
    if (ticket.size() < kOverhead) {
        error = "Received ticket was too short.";
        return -1;
    }
    size_t encrypted_size = ticket.size() - kOverhead;
    if (encrypted_size == 0 || encrypted_size % kBlockSize != 0) {
        error = "Received ticket wasn't a non-zero integer number of blocks.";
        return -1;
    }
    const unsigned char* name = Bytes(ticket);
    const unsigned char* iv = name + kNameSize;
    std::string_view encrypted = ticket.substr(kNameSize + kIVSize, encrypted_size);
    const unsigned char* mac = Bytes(ticket) + kNameSize + kIVSize + encrypted_size;

    // The key name is the ticket's first kNameSize bytes.
    const TicketKey* key = keys_.Find(name, now);
    if (key == nullptr) {
        error = "Failed to find ticket key for GUID: " + GUIDText(name);
        return -1;
    }
    if (key->material.size() < kKeyMaterialSize) {
        error = "Ticket key material is too short";
        return -1;
    }
    // The MAC is verified, with a constant-time compare, before anything is decrypted, so tampered
    // ciphertext is never processed.
    unsigned char expected[kMACSize];
    if (!TicketMAC(*key, name, iv, encrypted, expected) ||
        CRYPTO_memcmp(expected, mac, kMACSize) != 0) {
        error = "Ticket MAC was invalid";
        return -1;
    }
    std::string plain;
    if (!CBC(false, *key, iv, encrypted, plain)) {
        error = "Could not open the ticket";
        return -1;
    }
    // plain is non-empty because encrypted_size is a positive multiple of the block size. The pad
    // <= size test keeps the iterator from going before begin.
    size_t pad = (unsigned char)plain.back();
    bool pad_bytes_ok =
        pad <= plain.size() && std::all_of(plain.end() - long(pad), plain.end(),
                                           [pad](char c) { return (unsigned char)c == pad; });
    if (!pad_bytes_ok) {
        Wipe(plain);
        error = "Ticket padding was incorrect";
        return -1;
    }
    // A last byte of 0, or one larger than a block, is rejected even when the bytes matched,
    // because EncryptTicket never produces such a value.
    if (pad == 0 || pad > kBlockSize) {
        Wipe(plain);
        error = "Invalid ticket padding size";
        return -1;
    }
    // Only the state before the padding is kept.
    state.assign(plain, 0, plain.size() - pad);
    Wipe(plain);
    return 0;
}

// Follows the library's ticket-key callback contract: `enc` selects encryption, and for decryption
// key_name holds the ticket's name.
int TicketCrypto::SetupLibraryTicket(unsigned char* key_name, unsigned char* iv,
                                     EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int enc,
                                     time_t now) const {
    const TicketKey* newest = keys_.Newest(now);
    const TicketKey* key = enc ? newest : keys_.Find(key_name, now);
    // Returning 0 means no usable key: no ticket is issued when encrypting, and the ticket is
    // declined when decrypting.
    if (key == nullptr || key->material.size() < kKeyMaterialSize) return 0;
    if (enc) {
        // When encrypting, the callback writes the key name and a fresh IV into the library's
        // buffers; when decrypting, both come from the ticket.
        std::memcpy(key_name, key->name.data(), kNameSize);
        if (RAND_bytes(iv, int(kIVSize)) != 1) return -1;
    }
    // The HMAC is given SHA-256 and the material's second half, the same split TicketMAC uses.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_MAC_PARAM_KEY, const_cast<char*>(key->material.data() + kAESKeySize), kMACKeySize),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(mac, params) != 1) return -1;
    if (EVP_CipherInit_ex(cipher, EVP_aes_256_cbc(), nullptr, Bytes(key->material), iv, enc) != 1)
        return -1;
    // 2 tells the library the ticket opened with an older key and should be renewed under the
    // newest one; 1 means plain success.
    return (enc || key == newest) ? 1 : 2;
}

}  // namespace vorn
