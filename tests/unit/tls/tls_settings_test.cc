/*
 * Checks the cipher, signature-algorithm and curve list checkers on lists they should accept and
 * refuse, and the mapping of rehandshake policy words to numbers.
 */
#include "tls/tls_settings.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(TLSSettingsTest, ListsAreJudgedByTheLibraryParsers) {
    using Check = int (*)(std::string_view, std::string&);
    const struct {
        Check check;
        std::string_view list;
        bool valid;
    } cases[] = {
        {CheckCipherList, "", true},
        {CheckCipherList, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", true},
        {CheckCipherList, "SSL_ECDHE_RSA_WITH_AES_128_GCM_SHA256", true},
        {CheckCipherList, "ECDHE-RSA-AES128-GCM-SHA256, TLS_AES_128_GCM_SHA256", true},
        {CheckCipherList, "TLS_AES_256_GCM_SHA384", true},
        {CheckCipherList, "HIGH:!aNULL:@STRENGTH", true},
        {CheckCipherList, "NOPE", false},
        // The library alone would accept this, ignoring the unknown word.
        {CheckCipherList, "AES128-SHA:NOPE", false},
        {CheckSigAlgsList, "rsa_pss_rsae_sha256,ECDSA+SHA256", true},
        {CheckSigAlgsList, "  ", true},
        {CheckSigAlgsList, "bogus", false},
        {CheckCurveList, "X25519 P-256", true},
        {CheckCurveList, "P-999", false},
    };
    for (const auto& c : cases) {
        std::string reason;
        // A check answers 0 for a valid list; a reason is filled in exactly when the list is
        // refused, and the second expectation catches a refusal with no reason.
        EXPECT_EQ(c.check(c.list, reason) == 0, c.valid) << c.list << ": " << reason;
        EXPECT_EQ(reason.empty(), c.valid) << c.list;
    }
}

// The words are matched exactly and case-sensitively, so "Safe" and the empty string both give -1.
TEST(TLSSettingsTest, RehandshakePolicyWords) {
    EXPECT_EQ(ParseRehandshakePolicy("always"), 0);
    EXPECT_EQ(ParseRehandshakePolicy("never"), 1);
    EXPECT_EQ(ParseRehandshakePolicy("safe"), 2);
    EXPECT_EQ(ParseRehandshakePolicy("rfc5746"), 3);
    EXPECT_EQ(ParseRehandshakePolicy("Safe"), -1);
    EXPECT_EQ(ParseRehandshakePolicy(""), -1);
}

}  // namespace
}  // namespace vorn
