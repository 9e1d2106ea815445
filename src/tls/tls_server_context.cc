/*
 * Builds and rebuilds the server TLS context of the REST port from administrator settings. Merge
 * folds new settings onto the options in force, keeping each old value where the new one is
 * rejected, and warns. Build turns the merged options into a fresh SSL_CTX. SetGlobalTlsOptions
 * swaps that context in only when Build succeeds, then derives the session id context from a
 * fingerprint of the options plus a generation counter. EmptySessionCache bumps the generation so
 * earlier sessions and tickets stop resuming, and NewServerSocket makes each connection from
 * whichever context is current.
 */
#include "tls/tls_server_context.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <climits>

#include "foundation/log.h"
#include "tls/context_data.h"
#include "tls/ssl_key_selector.h"

namespace vorn {

using tls_internal::PKeyPtr;
using tls_internal::ServerContextData;
using tls_internal::SSLCtxPtr;
using tls_internal::TakeErrorText;

namespace {

// A handshake message's length field is 24 bits, so this is the largest size a setting may ask
// for; Merge ignores anything larger.
constexpr unsigned kMaxHandshakeMessageSize = 0xFFFFFF;

void Warn(const std::string& text) {
    Error(WARN, text, "restsslsettings");
}

// Finite-field groups for DHE suites: the negotiated groups of RFC 7919
// where one exists, and the 1024-bit group of RFC 2409 for the one length
// that has none.
PKeyPtr DHParameters(unsigned bits) {
    // Returns a null key on any failure; Build then only warns and builds the context without a
    // group.
    PKeyPtr pkey;
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (pctx == nullptr) return pkey;
    EVP_PKEY* raw = nullptr;
    // The 1024-bit group is assembled from its prime and generator 2. Any other length is asked
    // for by name, e.g. 2048 becomes "ffdhe2048".
    if (bits == 1024) {
        BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
        BIGNUM* g = BN_new();
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM* params = nullptr;
        if (p != nullptr && g != nullptr && bld != nullptr && BN_set_word(g, 2) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) == 1 &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(pctx) == 1)
            EVP_PKEY_fromdata(pctx, &raw, EVP_PKEY_KEY_PARAMETERS, params);
        // These frees run whether or not building succeeded; `raw` stays null on failure.
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(g);
        BN_free(p);
    } else {
        std::string group = "ffdhe" + std::to_string(bits);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
            OSSL_PARAM_construct_end(),
        };
        // A buffer size of 0 makes the library take the string's length from its terminating NUL.
        if (EVP_PKEY_fromdata_init(pctx) == 1)
            EVP_PKEY_fromdata(pctx, &raw, EVP_PKEY_KEY_PARAMETERS, params);
    }
    EVP_PKEY_CTX_free(pctx);
    pkey.reset(raw);
    return pkey;
}

// The library's ticket hook. A context whose attached data is not ServerContextData, or that has
// no ticket crypto, answers 0, so no ticket is issued or opened.
int TicketKeyCallback(::SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher,
                      EVP_MAC_CTX* mac, int enc) {
    auto* data =
        dynamic_cast<ServerContextData*>(tls_internal::GetContextData(SSL_get_SSL_CTX(ssl)));
    if (data == nullptr || !data->tickets) return 0;
    return data->tickets->SetupLibraryTicket(name, iv, cipher, mac, enc);
}

// Maps a setting bit to the library's version number and to the option that disables that version.
struct VersionRow {
    unsigned bit;
    int version;
    uint64_t disable;
};

// Rows go from oldest to newest, so Build's loop takes the first enabled row as the minimum and
// the last as the maximum. With TLS 1.0 and 1.2 enabled, the range is 1.0 to 1.2, and the row for
// 1.1 adds SSL_OP_NO_TLSv1_1 to close the gap.
const VersionRow kVersions[] = {
    {kVersionTLS1, TLS1_VERSION, SSL_OP_NO_TLSv1},
    {kVersionTLS1_1, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {kVersionTLS1_2, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
    {kVersionTLS1_3, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
};

}  // namespace

// Every option goes into the text, so any change gives a different digest. The 32-byte SHA-256
// digest fits the session id context limit; if hashing fails, the first 32 characters of the text
// serve instead.
std::string TLSOptionsInForce::Fingerprint() const {
    std::string text =
        std::to_string(versions) + '\n' + ciphers + '\n' + signature_algorithms + '\n' +
        elliptic_curves + '\n' + (honor_fallback_scsv ? "1" : "0") +
        (insert_extra_fragment ? "1" : "0") + '\n' + std::to_string(rehandshake_policy) + '\n' +
        std::to_string(min_rehandshake_interval_ms) + '\n' + std::to_string(dh_key_length) + '\n' +
        std::to_string(max_handshake_message_size) + '\n' + std::to_string(security_level);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        ERR_clear_error();
        return text.substr(0, 32);
    }
    return std::string(reinterpret_cast<char*>(md), len);
}

// Returns null, with `error` from Build, when the first context cannot be built.
std::unique_ptr<TLSServerContext> TLSServerContext::Create(
    const TLSSettings& settings, std::shared_ptr<const TicketCrypto> tickets, std::string& error) {
    std::unique_ptr<TLSServerContext> ctx(new TLSServerContext(std::move(tickets)));
    if (ctx->SetGlobalTlsOptions(settings, error) != 0) return nullptr;
    return ctx;
}

// Merge starts from the options in force, so each rejected setting keeps its previous value; it
// never fails, only warns.
TLSOptionsInForce TLSServerContext::Merge(const TLSSettings& s) const {
    TLSOptionsInForce next = in_force_;
    std::string reason;

    if (s.support_ssl3) Warn("SSL 3.0 is not supported and will not be offered");
    // SSL 3.0 is always stripped. If nothing else remains, the previous versions stay unchanged.
    unsigned versions = s.VersionBits() & ~unsigned(kVersionSSL3);
    if (versions == 0)
        Warn("No supported TLS protocol version is enabled; the previous versions stay in use");
    else
        next.versions = versions;

    if (CheckCipherList(s.ssl3_ciphers, reason) == 0)
        next.ciphers = s.ssl3_ciphers;
    else
        Warn("Ignoring the TLS cipher list '" + s.ssl3_ciphers + "': " + reason);
    if (CheckSigAlgsList(s.ssl_signature_algorithms, reason) == 0)
        next.signature_algorithms = s.ssl_signature_algorithms;
    else
        Warn("Ignoring the TLS signature algorithm list '" + s.ssl_signature_algorithms +
             "': " + reason);
    if (CheckCurveList(s.ssl_elliptic_curves, reason) == 0)
        next.elliptic_curves = s.ssl_elliptic_curves;
    else
        Warn("Ignoring the TLS curve list '" + s.ssl_elliptic_curves + "': " + reason);

    next.honor_fallback_scsv = s.honor_fallback_scsv;
    next.insert_extra_fragment = s.insert_extra_fragment;
    // A negative result means the text was not understood, so the previous policy stays.
    if (int policy = ParseRehandshakePolicy(s.ssl3_allow_rehandshake); policy >= 0)
        next.rehandshake_policy = policy;
    next.min_rehandshake_interval_ms = s.ssl3_min_rehandshake_interval;
    unsigned dh = s.ssl3_diffie_hellman_key_length;
    // Any other length keeps the previous one.
    if (dh == 1024 || dh == 2048 || dh == 3072 || dh == 4096) next.dh_key_length = dh;
    if (s.ssl_max_handshake_message_size <= kMaxHandshakeMessageSize)
        next.max_handshake_message_size = s.ssl_max_handshake_message_size;
    return next;
}

// `o` is read and written: Build records the security level it actually set.
SSLCtxPtr TLSServerContext::Build(TLSOptionsInForce& o, std::string& error) const {
    ERR_clear_error();
    SSLCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        error = "Could not create a TLS context: " + TakeErrorText("out of memory");
        return nullptr;
    }
    SSL_CTX* c = ctx.get();

    // The administrators' choices of versions and key lengths are the
    // policy. The library's security level would silently veto some of them
    // (TLS 1.0 and 1.1 sign with SHA-1 and MD5, which only level 0 permits;
    // 1024-bit groups need level 1 or below), so it is lowered to what the
    // choices need and never raised. A cipher list may still set it with
    // "@SECLEVEL=n".
    int level = SSL_CTX_get_security_level(c);
    // Example: with only TLS 1.2 enabled, a 1024-bit group and a library level of 2, the level
    // becomes 1; a level already at 0 or 1 is kept.
    if (o.versions & (kVersionTLS1 | kVersionTLS1_1))
        level = 0;
    else if (o.dh_key_length == 1024)
        level = std::min(level, 1);
    SSL_CTX_set_security_level(c, level);
    o.security_level = level;

    int min_version = 0, max_version = 0;
    uint64_t options = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                       SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_SSLv3;
    for (const VersionRow& row : kVersions) {
        if (o.versions & row.bit) {
            if (min_version == 0) min_version = row.version;
            max_version = row.version;
        } else {
            options |= row.disable;
        }
    }
    SSL_CTX_set_min_proto_version(c, min_version);
    SSL_CTX_set_max_proto_version(c, max_version);

    // The library's guard against predictable CBC IVs in TLS 1.0 is an
    // empty record before each data record, serving the same purpose as a
    // one-byte first fragment.
    if (!o.insert_extra_fragment) options |= SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
    // Renegotiation is only ever the secure kind (RFC 5746); "always" does
    // not open the connection to the insecure legacy kind.
    if (o.rehandshake_policy == kRehandshakeNever)
        options |= SSL_OP_NO_RENEGOTIATION;
    else
        options |= SSL_OP_ALLOW_CLIENT_RENEGOTIATION;
    // Without ticket crypto the library issues no tickets.
    if (!tickets_) options |= SSL_OP_NO_TICKET;
    SSL_CTX_set_options(c, options);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);

    // The lists were already checked in Merge, but applying can still fail; any failure abandons
    // the whole context.
    std::string reason;
    if (ApplyCipherList(c, o.ciphers, reason) != 0 ||
        ApplySigAlgsList(c, o.signature_algorithms, reason) != 0 ||
        ApplyCurveList(c, o.elliptic_curves, reason) != 0) {
        error = "Could not apply the TLS lists: " + reason;
        return nullptr;
    }
    // A cipher list may have changed the level itself.
    o.security_level = SSL_CTX_get_security_level(c);

    PKeyPtr dh = DHParameters(o.dh_key_length);
    if (!dh || SSL_CTX_set0_tmp_dh_pkey(c, dh.get()) != 1) {
        Warn("Could not use a " + std::to_string(o.dh_key_length) +
             "-bit Diffie-Hellman group: " + TakeErrorText("unknown reason"));
    } else {
        // The context takes ownership only when the call succeeds, so the key is released only
        // then.
        dh.release();  // the context owns it now
    }
    // This bounds the size of the certificate list the peer may send.
    SSL_CTX_set_max_cert_list(c, long(o.max_handshake_message_size));

    // The server cache resumes only sessions whose id context matches this context's, which
    // SetSessionContext sets.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_client_hello_cb(c, TLSSocket::OnClientHello, nullptr);
    if (tickets_) SSL_CTX_set_tlsext_ticket_key_evp_cb(c, TicketKeyCallback);

    // Per-connection callbacks read the renegotiation policy and ticket crypto from this data
    // rather than from the server object.
    auto* data = new ServerContextData;
    data->rehandshake_policy = o.rehandshake_policy;
    data->min_rehandshake_interval_ms = o.min_rehandshake_interval_ms;
    data->tickets = tickets_;
    if (!tls_internal::AttachContextData(c, data)) {
        error = "Could not create a TLS context: " + TakeErrorText("out of memory");
        return nullptr;
    }
    // Clearing the queue keeps entries left by the configuration steps, such as a failed group,
    // from being blamed on a later connection.
    ERR_clear_error();
    return ctx;
}

// Building into a local means a failed rebuild leaves the previous context and options fully in
// force.
int TLSServerContext::SetGlobalTlsOptions(const TLSSettings& settings, std::string& error) {
    TLSOptionsInForce next = Merge(settings);
    SSLCtxPtr ctx = Build(next, error);
    if (!ctx) return -1;
    ctx_ = std::move(ctx);
    in_force_ = next;
    // A new context starts with no session id context, so one must be set after every swap.
    SetSessionContext();
    return 0;
}

// The generation changes the first two bytes, e.g. generation 0x0102 flips id[0] by 0x02 and id[1]
// by 0x01. The result is then cut to the library's limit.
void TLSServerContext::SetSessionContext() {
    std::string id = in_force_.Fingerprint();
    id[0] ^= char(generation_);
    id[1] ^= char(generation_ >> 8);
    id.resize(std::min<size_t>(id.size(), SSL_MAX_SID_CTX_LENGTH));
    SSL_CTX_set_session_id_context(ctx_.get(), reinterpret_cast<const unsigned char*>(id.data()),
                                   unsigned(id.size()));
}

void TLSServerContext::EmptySessionCache() {
    // A time of 0 removes every cached session, not only expired ones.
    SSL_CTX_flush_sessions(ctx_.get(), 0);
    // Tickets live with the clients; a new session context makes the server
    // refuse to resume any issued so far.
    ++generation_;
    SetSessionContext();
}

long TLSServerContext::SessionCacheSize() const {
    return SSL_CTX_sess_number(ctx_.get());
}

std::unique_ptr<TLSSocket> TLSServerContext::NewServerSocket(
    int fd, std::shared_ptr<const SSLKeySelector> selector, std::string& error) {
    ERR_clear_error();
    ::SSL* ssl = SSL_new(ctx_.get());
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        error = "Could not create a TLS connection: " + TakeErrorText("out of memory");
        return nullptr;
    }
    // The selector is stored before any handshake step runs, since the handshake begins only with
    // the first read or write.
    SSL_set_accept_state(ssl);
    SSL_set_info_callback(ssl, TLSSocket::OnInfo);
    std::unique_ptr<TLSSocket> socket(new TLSSocket(ssl, fd, true));
    socket->selector_ = std::move(selector);
    return socket;
}

}  // namespace vorn
