// Protection of session tickets: the keys that seal them, and the sealing.
//
// A ticket is
//   key name (16) | IV (16) | AES-256-CBC(state + padding) | HMAC-SHA-256 (32)
// where the key's material holds the AES key in its first 32 bytes and the
// MAC key in the next 32, the padding fills the last block with 1 to 16
// bytes each holding the padding length, and the MAC covers the key name,
// the IV, the length of the encrypted part as a 32-bit big-endian number,
// and the encrypted part. The MAC is checked before anything is decrypted,
// so a forged ticket learns nothing from the padding check.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using TicketKeyName = std::array<unsigned char, 16>;

struct TicketKey {
    TicketKeyName name;
    std::string material;
    time_t expiry;  // the key serves while now < expiry
};

// Ticket keys in the order they were added. The newest key seals new
// tickets; older keys only open tickets, and only until their expiry. This
// process makes no keys of its own: they are handed in by whoever shares
// them between the processes that must open each other's tickets.
class RollingKeyStore {
  public:
    ~RollingKeyStore();
    // Adds a key as the newest; a key of the same name is replaced.
    void AddKey(const TicketKeyName& name, std::string_view material, time_t expiry);
    // The newest key, or null when there is none or it has expired (an
    // older key never takes over sealing).
    const TicketKey* Newest(time_t now) const;
    // The key of that name, or null when it is unknown or has expired.
    const TicketKey* Find(const unsigned char* name, time_t now) const;
    // Forgets expired keys, wiping their material.
    void RemoveExpired(time_t now);
    size_t size() const { return keys_.size(); }

  private:
    std::vector<TicketKey> keys_;
};

class TicketCrypto {
  public:
    static constexpr size_t kNameSize = 16;
    static constexpr size_t kIVSize = 16;
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kMACSize = 32;
    static constexpr size_t kKeyMaterialSize = 64;

    RollingKeyStore& keys() { return keys_; }
    const RollingKeyStore& keys() const { return keys_; }

    // Seals `state` under the newest key. Returns 0, or -1 with `error` set
    // when there is no usable key or the library failed.
    int EncryptTicket(std::string_view state, std::string& ticket, std::string& error,
                      time_t now = time(nullptr)) const;
    // Checks and opens a ticket. Returns 0 with `state` set, or -1 with
    // `error` naming the first check that failed.
    int DecryptTicket(std::string_view ticket, std::string& state, std::string& error,
                      time_t now = time(nullptr)) const;

    // The TLS library's ticket hook: supplies the key name, IV, cipher and
    // MAC keys for a ticket the library seals (enc 1) or opens (enc 0), with
    // the same keys and algorithms as above. Tickets framed by the library
    // carry no length field under their MAC; they are opened only by the
    // library. Returns 1 to go on, 2 when a ticket opened with an older key
    // should be replaced, 0 when no key serves (no ticket is issued, or the
    // client falls back to a full handshake), -1 on a library failure.
    int SetupLibraryTicket(unsigned char* key_name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                           EVP_MAC_CTX* mac, int enc, time_t now = time(nullptr)) const;

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
    static std::string GUIDText(const unsigned char* name);

  private:
    RollingKeyStore keys_;
};

}  // namespace vorn
