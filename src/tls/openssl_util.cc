#include "tls/openssl_util.h"

#include <openssl/err.h>

namespace vorn::tls_internal {

std::string TakeErrorText(std::string_view fallback) {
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
    ERR_clear_error();
    return text;
}

namespace {

void FreeContextData(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<ContextData*>(ptr);
}

int ContextDataIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeContextData);
    return index;
}

}  // namespace

bool AttachContextData(SSL_CTX* ctx, ContextData* data) {
    int index = ContextDataIndex();
    if (index < 0 || SSL_CTX_set_ex_data(ctx, index, data) != 1) {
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

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    unsigned acc = 0;
    int bits = 0;
    int pads = 0;
    size_t symbols = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++pads;
            ++symbols;
            continue;
        }
        int v = Sextet(c);
        // Nothing but padding may follow padding.
        if (v < 0 || pads > 0) return false;
        ++symbols;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += char((acc >> bits) & 0xFF);
        }
    }
    return symbols % 4 == 0 && pads <= 2;
}

std::string CertificateDER(X509* cert) {
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), size_t(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace vorn::tls_internal
