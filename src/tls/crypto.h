// The crypto provider: the one process-wide gateway to the library's
// digests, MACs and random numbers. It is created once at start-up, before
// any key is read or any TLS context is built, and released at shut-down.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vorn {

// Operations over the library's default implementations. Digests and MACs
// are returned as raw bytes; an empty result means the library refused
// (an unsupported size, or a failing provider).
class FastCryptoProvider {
  public:
    std::string sha1(std::string_view data) const;
    // bits: 224, 256, 384 or 512.
    std::string sha2(int bits, std::string_view data) const;
    std::string md5(std::string_view data) const;
    std::string hmacsha1(std::string_view key, std::string_view data) const;
    std::string hmacsha2(int bits, std::string_view key, std::string_view data) const;
    std::string hmacmd5(std::string_view key, std::string_view data) const;
    // Fills `out` with cryptographically strong random bytes: 0, or -1 when
    // the generator could not be seeded.
    int random(void* out, size_t length) const;
    // The library's version text.
    std::string GetVersion() const;
};

using SharedFastCryptoProvider = std::shared_ptr<const FastCryptoProvider>;

class Crypto {
  public:
    // Initialises the library and checks that digests and the random
    // generator work. Returns 0, or -1 with `error` set to
    // "Could not initialize the cryptographic provider". Calling it again
    // after success does nothing.
    static int Initialize(std::string& error);
    // The provider, or null before Initialize and after Release. Holders may
    // keep their handle past Release; only new requests see null.
    static SharedFastCryptoProvider getprovider();
    static void Release();
};

}  // namespace vorn
