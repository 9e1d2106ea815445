/*
 * Turns the library's per-thread error queue into one message, keeps ContextData objects in a
 * library slot on each SSL_CTX, and DER-encodes certificates. The slot is registered once with a
 * free callback, so each attached object lives exactly as long as its context.
 */
#include "tls/openssl_util.h"

#include <openssl/err.h>

namespace vorn::tls_internal {

std::string TakeErrorText(std::string_view fallback) {
    // ERR_get_error pops the oldest entry, which is the cause.
    unsigned long code = ERR_get_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) {
            text = reason;
        } else {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            text = buf;
        }
    } else {
        text = fallback;
    }
    // Later entries are discarded too, so the next caller starts from an empty queue.
    ERR_clear_error();
    return text;
}

namespace {

void FreeContextData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<ContextData*>(ptr);
}

int ContextDataIndex() {
    // A function-local static reserves the slot once, on first use, with FreeContextData as the
    // library's free callback.
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeContextData);
    return index;
}

}  // namespace

bool AttachContextData(SSL_CTX* ctx, ContextData* data) {
    int index = ContextDataIndex();
    if (index < 0 || SSL_CTX_set_ex_data(ctx, index, data) != 1) {
        // Ownership passes even on failure, so callers must not touch `data` afterwards.
        delete data;
        return false;
    }
    return true;
}

ContextData* GetContextData(const SSL_CTX* ctx) {
    int index = ContextDataIndex();
    if (index < 0) return nullptr;
    return static_cast<ContextData*>(SSL_CTX_get_ex_data(ctx, index));
}

std::string CertificateDER(X509* cert) {
    unsigned char* der = nullptr;
    // When given a null output pointer, i2d_X509 allocates the buffer itself, which is why it must
    // be released with OPENSSL_free.
    int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace vorn::tls_internal
