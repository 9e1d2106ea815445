/*
 * Wraps the library's digests, HMACs and random generator behind one process-wide provider object.
 * Initialize loads the library's error strings and probes a fresh provider with a SHA-256 digest
 * and a random draw, and only then publishes it in g_provider. getprovider hands out shared
 * handles to it, and Release drops the global handle. Each provider method turns a library failure
 * into an empty string or -1 and clears the thread's error queue.
 */
#include "tls/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "foundation/log.h"
#include "tls/openssl_util.h"

namespace vorn {

namespace {

// The provider is null until Initialize succeeds and again after Release; being shared, it stays
// alive for any holder that still has a handle.
SharedFastCryptoProvider g_provider;

// Any other size gives null, which Digest and Hmac turn into an empty result.
const EVP_MD* Sha2Digest(int bits) {
    switch (bits) {
        case 224:
            return EVP_sha224();
        case 256:
            return EVP_sha256();
        case 384:
            return EVP_sha384();
        case 512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

std::string Digest(const EVP_MD* md, std::string_view data) {
    if (md == nullptr) return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) {
        // Clearing the queue keeps this failure from being reported later as the cause of an
        // unrelated error.
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    if (md == nullptr) return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(md, key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), out, &len) == nullptr) {
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::string FastCryptoProvider::sha1(std::string_view data) const {
    return Digest(EVP_sha1(), data);
}
std::string FastCryptoProvider::sha2(int bits, std::string_view data) const {
    return Digest(Sha2Digest(bits), data);
}
std::string FastCryptoProvider::md5(std::string_view data) const {
    return Digest(EVP_md5(), data);
}
std::string FastCryptoProvider::hmacsha1(std::string_view key, std::string_view data) const {
    return Hmac(EVP_sha1(), key, data);
}
std::string FastCryptoProvider::hmacsha2(int bits, std::string_view key,
                                         std::string_view data) const {
    return Hmac(Sha2Digest(bits), key, data);
}
std::string FastCryptoProvider::hmacmd5(std::string_view key, std::string_view data) const {
    return Hmac(EVP_md5(), key, data);
}

// Returns 0 on success or -1 on failure, rather than the library's 1 or 0.
int FastCryptoProvider::random(void* out, size_t length) const {
    if (RAND_bytes(static_cast<unsigned char*>(out), int(length)) != 1) {
        ERR_clear_error();
        return -1;
    }
    return 0;
}

std::string FastCryptoProvider::GetVersion() const {
    return OpenSSL_version(OPENSSL_VERSION);
}

int Crypto::Initialize(std::string& error) {
    // A second call after success returns 0 at once, without touching the library again.
    if (g_provider) return 0;
    static constexpr char kFailed[] = "Could not initialize the cryptographic provider";
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1) {
        Error(SERIOUS, tls_internal::TakeErrorText("library initialisation failed"), "cryptoinit");
        error = kFailed;
        return -1;
    }
    // The library loads its default provider on first use, unless the
    // system configuration names others; either way the probe below shows
    // whether digests and random numbers are there.
    auto provider = std::make_shared<FastCryptoProvider>();
    unsigned char probe[16];
    // A working SHA-256 always yields 32 bytes, so any other length, including the empty failure
    // result, means the digest is unusable.
    if (provider->sha2(256, "probe").size() != 32 || provider->random(probe, sizeof probe) != 0) {
        Error(SERIOUS, tls_internal::TakeErrorText("the default provider does not work"),
              "cryptoinit");
        error = kFailed;
        return -1;
    }
    // The provider is published only after the probe passes, so a failed Initialize leaves
    // getprovider returning null and can be called again.
    g_provider = std::move(provider);
    return 0;
}

SharedFastCryptoProvider Crypto::getprovider() {
    return g_provider;
}

void Crypto::Release() {
    // The library's providers stay loaded: connections still draining at
    // shut-down keep working.
    g_provider.reset();
}

}  // namespace vorn
