// The administrators' TLS settings of the REST port (the admin!... keys of
// the global settings), as plain data, and the parsers of the lists they
// hold. The daemon fills a TLSSettings from the settings file; the server
// context decides what of it can be put in force.
#pragma once

#include <openssl/ssl.h>

#include <string>
#include <string_view>

namespace vorn {

// admin!ssl3_allow_rehandshake, numbered as the engine numbers it.
enum RehandshakePolicy : int {
    kRehandshakeAlways = 0,
    kRehandshakeNever = 1,
    kRehandshakeSafe = 2,
    kRehandshakeRFC5746 = 3,
};

// "always", "never", "safe" or "rfc5746" as their number; -1 for any other
// word (which leaves the policy in force unchanged).
int ParseRehandshakePolicy(std::string_view text);

// Protocol versions as a set of bits.
enum TLSVersionBit : unsigned {
    kVersionSSL3 = 1,
    kVersionTLS1 = 2,
    kVersionTLS1_1 = 4,
    kVersionTLS1_2 = 8,
    kVersionTLS1_3 = 16,
};

// One field per admin!... key, named after it. The defaults are those of a
// fresh installation.
struct TLSSettings {
    bool support_ssl3 = false;
    bool support_tls1 = false;
    bool support_tls1_1 = false;
    bool support_tls1_2 = true;
    bool support_tls1_3 = true;
    // Cipher list; empty means the library's default. See ApplyCipherList.
    std::string ssl3_ciphers;
    // Signature algorithm list ("rsa_pss_rsae_sha256,ECDSA+SHA256"); empty
    // means the library's default.
    std::string ssl_signature_algorithms;
    // Curve (group) list ("X25519,P-256"); empty means the library's default.
    std::string ssl_elliptic_curves;
    bool honor_fallback_scsv = true;
    bool insert_extra_fragment = false;
    std::string ssl3_allow_rehandshake = "safe";
    // Minimum time between two handshakes of one connection, in
    // milliseconds; 0 sets no minimum.
    unsigned ssl3_min_rehandshake_interval = 0;
    // 1024, 2048, 3072 or 4096; any other value is ignored.
    unsigned ssl3_diffie_hellman_key_length = 2048;
    // Largest handshake message accepted from a peer; above 0xFFFFFF ignored.
    unsigned ssl_max_handshake_message_size = 102400;

    // The set of admin!support_... flags as TLSVersionBit values.
    unsigned VersionBits() const;
};

// The list parsers. Each applies a non-empty list to `ctx` and returns 0, or
// returns -1 with `reason` set and leaves `ctx`'s list for that kind as it
// was. An empty (or all-blank) list is accepted and changes nothing.
// Items may be separated by commas, colons or white space.
//
// Cipher items may be standard suite names ("TLS_ECDHE_RSA_WITH_AES_128_
// GCM_SHA256", also with the prefix "SSL_"), the library's own suite names
// ("ECDHE-RSA-AES128-GCM-SHA256"), or the library's cipher-string words
// ("HIGH", "!aNULL", "@STRENGTH"). TLS 1.3 suites go to the TLS 1.3 list and
// the others to the list of earlier versions; a family the list names no
// suite of keeps its default. A plain word that selects no suite at all is
// refused.
int ApplyCipherList(SSL_CTX* ctx, std::string_view list, std::string& reason);
int ApplySigAlgsList(SSL_CTX* ctx, std::string_view list, std::string& reason);
int ApplyCurveList(SSL_CTX* ctx, std::string_view list, std::string& reason);

// The same checks without a context, for validating settings before they
// are stored. Return 0, or -1 with `reason`.
int CheckCipherList(std::string_view list, std::string& reason);
int CheckSigAlgsList(std::string_view list, std::string& reason);
int CheckCurveList(std::string_view list, std::string& reason);

}  // namespace vorn
