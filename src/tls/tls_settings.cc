/*
 * Parses the administrators' renegotiation word and version flags, and turns cipher,
 * signature-algorithm and curve lists into library calls. Each list is split on commas, colons and
 * white space and rejoined with colons. Cipher items are sorted, through a table of every suite
 * the library knows that is built on first use, into a TLS 1.3 list and a list for earlier
 * versions. Every public Apply call goes through CheckThenApply: a trial on a throwaway context
 * with word checks on, then, only if that passes, the same steps on the real context. The Check
 * variants pass a null context and stop after the trial.
 */
#include "tls/tls_settings.h"

#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "tls/openssl_util.h"

namespace vorn {

using tls_internal::SSLCtxPtr;
using tls_internal::TakeErrorText;

// The match is exact and case-sensitive, so "Safe" or " safe" give -1.
int ParseRehandshakePolicy(std::string_view text) {
    if (text == "always") return kRehandshakeAlways;
    if (text == "never") return kRehandshakeNever;
    if (text == "safe") return kRehandshakeSafe;
    if (text == "rfc5746") return kRehandshakeRFC5746;
    return -1;
}

// With only the TLS 1.2 and TLS 1.3 flags set, the result is 8 | 16 = 24.
unsigned TLSSettings::VersionBits() const {
    return (support_ssl3 ? unsigned(kVersionSSL3) : 0u) |
           (support_tls1 ? unsigned(kVersionTLS1) : 0u) |
           (support_tls1_1 ? unsigned(kVersionTLS1_1) : 0u) |
           (support_tls1_2 ? unsigned(kVersionTLS1_2) : 0u) |
           (support_tls1_3 ? unsigned(kVersionTLS1_3) : 0u);
}

namespace {

// A run of separators counts as one, and leading or trailing separators add nothing, so "a, b::c "
// gives {"a", "b", "c"}; no item is ever empty, which ApplyCipherListTo relies on when it reads
// item[0].
std::vector<std::string> SplitList(std::string_view list) {
    std::vector<std::string> items;
    std::string item;
    for (char c : list) {
        if (c == ',' || c == ':' || std::isspace((unsigned char)c)) {
            if (!item.empty()) items.push_back(std::move(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(std::move(item));
    return items;
}

// {"a", "b"} gives "a:b" and an empty vector gives "".
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ':';
        out += s;
    }
    return out;
}

// Each char goes through unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper((unsigned char)c));
    return out;
}

// A context on which lists can be tried out: every suite the library knows
// is allowed, so that a list is judged by its syntax and names alone.
SSLCtxPtr ScratchContext() {
    // Security level 0 removes the level-based filtering of suites.
    SSLCtxPtr ctx(SSL_CTX_new(TLS_method()));
    if (ctx) SSL_CTX_set_security_level(ctx.get(), 0);
    return ctx;
}

struct Suite {
    std::string name;  // the library's name
    bool tls13;
};

// Suites by standard name (upper case) and by the library's name.
struct SuiteTables {
    std::unordered_map<std::string, Suite> by_standard;
    std::unordered_map<std::string, Suite> by_name;
};

// The function-local static is built once, on the first call, and that initialisation is
// thread-safe. If no scratch context can be made, both tables stay empty and every cipher item is
// treated as a cipher-string word.
const SuiteTables& Suites() {
    static const SuiteTables tables = [] {
        SuiteTables t;
        SSLCtxPtr ctx = ScratchContext();
        if (!ctx) return t;
        // Both return values are ignored, and the error queue is cleared afterwards so that
        // nothing left by these calls appears in a later TakeErrorText.
        SSL_CTX_set_cipher_list(ctx.get(), "ALL:COMPLEMENTOFALL");
        SSL_CTX_set_ciphersuites(ctx.get(),
                                 "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                 "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
                                 "TLS_AES_128_CCM_8_SHA256");
        ERR_clear_error();
        STACK_OF(SSL_CIPHER)* all = SSL_CTX_get_ciphers(ctx.get());
        for (int i = 0; i < sk_SSL_CIPHER_num(all); ++i) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(all, i);
            // A suite whose protocol id has 0x13 as its high byte is filed as a TLS 1.3 suite.
            Suite s{SSL_CIPHER_get_name(c), (SSL_CIPHER_get_protocol_id(c) >> 8) == 0x13};
            // Standard names are keyed in upper case, so they match in any case. The library's
            // names are keyed as they are, so they match only as typed.
            if (const char* standard = SSL_CIPHER_standard_name(c))
                t.by_standard.emplace(Upper(standard), s);
            t.by_name.emplace(s.name, s);
        }
        return t;
    }();
    return tables;
}

// "ssl_rsa_with_aes_128_cbc_sha" is looked up as "TLS_RSA_WITH_AES_128_CBC_SHA". The returned
// pointer points into the static tables and stays valid for the life of the program.
const Suite* FindSuite(const std::string& item) {
    const SuiteTables& t = Suites();
    std::string standard = Upper(item);
    if (standard.compare(0, 4, "SSL_") == 0) standard.replace(0, 4, "TLS_");
    if (auto it = t.by_standard.find(standard); it != t.by_standard.end()) return &it->second;
    if (auto it = t.by_name.find(item); it != t.by_name.end()) return &it->second;
    return nullptr;
}

// Applies a cipher list without guarding `ctx` against a partial change.
int ApplyCipherListTo(SSL_CTX* ctx, std::string_view list, bool check_words, std::string& reason) {
    // Within each family the items keep the order they had in the list.
    std::vector<std::string> tls12, tls13;
    for (std::string& item : SplitList(list)) {
        if (const Suite* suite = FindSuite(item)) {
            (suite->tls13 ? tls13 : tls12).push_back(suite->name);
            continue;
        }
        // The library ignores words that select nothing as long as the
        // whole list selects something; a typing error would go unnoticed.
        bool plain_word = item[0] != '!' && item[0] != '-' && item[0] != '+' && item[0] != '@';
        // The one-word trial replaces the context's cipher list. That is why it runs only when
        // check_words is set, which happens only on the scratch context. "HIGHH", for example,
        // stops here with "unknown cipher 'HIGHH'".
        if (check_words && plain_word && SSL_CTX_set_cipher_list(ctx, item.c_str()) != 1) {
            ERR_clear_error();
            reason = "unknown cipher '" + item + "'";
            return -1;
        }
        // Plain words such as "HIGH", and modifiers such as "!aNULL", go to the list for earlier
        // versions, in their original order.
        tls12.push_back(std::move(item));
    }
    ERR_clear_error();
    // A family with no items is not set, so it keeps the list the context already had.
    if (!tls12.empty() && SSL_CTX_set_cipher_list(ctx, Join(tls12).c_str()) != 1) {
        reason = TakeErrorText("no cipher selected");
        return -1;
    }
    if (!tls13.empty() && SSL_CTX_set_ciphersuites(ctx, Join(tls13).c_str()) != 1) {
        reason = TakeErrorText("no TLS 1.3 suite selected");
        return -1;
    }
    return 0;
}

int ApplySigAlgsListTo(SSL_CTX* ctx, std::string_view list, std::string& reason) {
    std::vector<std::string> items = SplitList(list);
    // An empty or all-blank list makes no library call and succeeds.
    if (items.empty()) return 0;
    ERR_clear_error();
    if (SSL_CTX_set1_sigalgs_list(ctx, Join(items).c_str()) != 1) {
        reason = TakeErrorText("invalid signature algorithm list");
        return -1;
    }
    return 0;
}

int ApplyCurveListTo(SSL_CTX* ctx, std::string_view list, std::string& reason) {
    std::vector<std::string> items = SplitList(list);
    if (items.empty()) return 0;
    ERR_clear_error();
    if (SSL_CTX_set1_groups_list(ctx, Join(items).c_str()) != 1) {
        reason = TakeErrorText("invalid curve list");
        return -1;
    }
    return 0;
}

// Tries the list on a scratch context first, so that a refused list leaves
// `ctx` untouched; then applies it for real.
template <typename F>
int CheckThenApply(SSL_CTX* ctx, std::string_view list, std::string& reason, F apply) {
    // A new scratch context is made for each call.
    SSLCtxPtr scratch = ScratchContext();
    if (!scratch) {
        reason = TakeErrorText("out of memory");
        return -1;
    }
    // The trial runs with check_words true. The real pass runs with it false, because the trial
    // has already proven each word.
    if (apply(scratch.get(), list, true, reason) != 0) return -1;
    if (ctx != nullptr && apply(ctx, list, false, reason) != 0) return -1;
    return 0;
}

}  // namespace

int ApplyCipherList(SSL_CTX* ctx, std::string_view list, std::string& reason) {
    // ApplyCipherListTo already has the four-argument shape that CheckThenApply calls. The other
    // two kinds wrap their function in a lambda that drops check_words.
    return CheckThenApply(ctx, list, reason, ApplyCipherListTo);
}

int ApplySigAlgsList(SSL_CTX* ctx, std::string_view list, std::string& reason) {
    return CheckThenApply(ctx, list, reason,
                          [](SSL_CTX* c, std::string_view l, bool, std::string& r) {
                              return ApplySigAlgsListTo(c, l, r);
                          });
}

int ApplyCurveList(SSL_CTX* ctx, std::string_view list, std::string& reason) {
    return CheckThenApply(ctx, list, reason,
                          [](SSL_CTX* c, std::string_view l, bool, std::string& r) {
                              return ApplyCurveListTo(c, l, r);
                          });
}

int CheckCipherList(std::string_view list, std::string& reason) {
    // A null context makes CheckThenApply stop after the trial on the scratch context.
    return ApplyCipherList(nullptr, list, reason);
}

int CheckSigAlgsList(std::string_view list, std::string& reason) {
    return ApplySigAlgsList(nullptr, list, reason);
}

int CheckCurveList(std::string_view list, std::string& reason) {
    return ApplyCurveList(nullptr, list, reason);
}

}  // namespace vorn
