// The leaf validators, built from schema specs the way the schemas name
// them, judged on values with their exact identifiers and messages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/dns.h"
#include "foundation/multiplexer.h"
#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "resource/validator.h"
#include "resource/validator_factory.h"
#include "resource/validators_file.h"
#include "validation_outcome.h"

namespace vorn {
namespace {

const PropertyName kValue("basic", "value");
const PropertyName kSecret("basic", "secret");
const PropertyName kList("basic", "list");

// A well-formed certificate used as the accepted case for StrIsCertPEMValidator. The refused PEM
// case wraps a short body in the same markers.
constexpr const char* kCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBiTCCAS+gAwIBAgIUV4NqW2hPGYxPPWP/V3BYP689AuQwCgYIKoZIzj0EAwIw\n"
    "GTEXMBUGA1UEAwwOdmFsaWRhdG9yLXRlc3QwIBcNMjYxMjEzMDMyMDExWhgPMjEy\n"
    "NjExMTkwMzIwMTFaMBkxFzAVBgNVBAMMDnZhbGlkYXRvci10ZXN0MFkwEwYHKoZI\n"
    "zj0CAQYIKoZIzj0DAQcDQgAEO7zXJUXQCvs/C/6zQV7uZ3O394Q7xCP01hhOYe3q\n"
    "Or1hOzyD5ce0wJq1rS3ZzGZb8dHBh0jXAkwKJ0LRWuwPSaNTMFEwHQYDVR0OBBYE\n"
    "FADYcXRGSE60fAFxmimvOfIk7Gw7MB8GA1UdIwQYMBaAFADYcXRGSE60fAFxmimv\n"
    "OfIk7Gw7MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAMfnffdg\n"
    "agco5wGITu/zsMgSreXRVQjwiYeAdrW1nqXlAiAQsLh0JPKihFpNxpd4QQiCFpF4\n"
    "TP6tYyzrrtNi8YzPsA==\n"
    "-----END CERTIFICATE-----\n";

using test::Catch;
using test::Outcome;

class ValidatorLeafTest : public ::testing::Test {
  protected:
    // BuildValidator takes a list of specs together with the property's metadata; here the list
    // always holds one spec. On failure it returns null and fills error, which the EXPECT prints;
    // callers then stop at ASSERT_TRUE.
    std::shared_ptr<ValidatorBase> Build(const PropertyMetadata& meta, ValidatorSpec spec) {
        std::string error;
        auto v = BuildValidator({std::move(spec)}, meta, error);
        EXPECT_TRUE(v) << error;
        return v;
    }

    // Runs ValidateInternal and pumps the queue up to 50 times until Catch marks the outcome done.
    // errors may be null, which lets a test check the verdict without anything being recorded.
    Outcome Run(const ValidatorBase& v, const ResourceProperty& value, RestErrorInfoStore* errors) {
        Outcome out;
        {
            Catch callback(&out);
            v.ValidateInternal(value, owner_, errors, queue_)->RegisterAndStart(queue_, &callback);
            for (int i = 0; i < 50 && !out.done; ++i) queue_.Process();
        }
        EXPECT_TRUE(out.done);
        return out;
    }

    Queue queue_;
    // The resource passed as owner to every validation. The resolving fixture attaches its daemon
    // context to it.
    Resource owner_{"owner", nullptr, Resource::Plain, Resource::FileConfig, Resource::Read};
    // A plain string metadata with no default, shared by the text cases. Its name kValue is why
    // errors are looked up under "basic/value".
    PropertyMetadataString text_meta_{&kValue, "value", "", PropertyType::kString, std::nullopt};
};

// One row of a table-driven test: a spec, an input, the expected verdict and, for a refusal, the
// expected id and message.
struct Case {
    ValidatorSpec spec;
    std::string value;
    bool valid;
    std::string id;    // when invalid
    std::string text;  // when invalid; a trailing '*' compares only the start
};

// Every text validator, accepted and refused values, with the exact
// identifiers and messages recorded for the property.
TEST_F(ValidatorLeafTest, TextValidatorsJudgeAndReport) {
    // Number ranges are given as strings and judged on string values, with inclusive bounds. kWide
    // ends at 2^64−1, so 18446744073709551616, one past it, must be refused rather than wrap
    // around.
    const ValidatorSpec kRange{"ValidatorNumberRangeString", {{"min", "1"}, {"max", "10"}}, {}};
    const ValidatorSpec kSigned{"ValidatorNumberRangeString", {{"min", "-5"}, {"max", "5"}}, {}};
    const ValidatorSpec kWide{
        "ValidatorNumberRangeString", {{"min", "0"}, {"max", "18446744073709551615"}}, {}};
    // ip_version narrows the IP, netmask, CIDR and hostname validators to one family and names it
    // in the message. For example, kIPv4 refuses "::1" as "not a valid IPv4 address".
    const ValidatorSpec kIP{"StrIsIPValidator", {}, {}};
    const ValidatorSpec kIPv4{"StrIsIPValidator", {{"ip_version", "ipv4"}}, {}};
    const ValidatorSpec kIPv6{"StrIsIPValidator", {{"ip_version", "ipv6"}}, {}};
    const ValidatorSpec kMask{"StrIsNetmaskValidator", {}, {}};
    const ValidatorSpec kMask6{"StrIsNetmaskValidator", {{"ip_version", "ipv6"}}, {}};
    const ValidatorSpec kCIDR{"StrIsCIDRMaskValidator", {}, {}};
    const ValidatorSpec kCIDR6{"StrIsCIDRMaskValidator", {{"ip_version", "ipv6"}}, {}};
    const ValidatorSpec kHost{"StrIsHostnameValidator", {}, {}};
    const ValidatorSpec kHost4{"StrIsHostnameValidator", {{"ip_version", "ipv4"}}, {}};
    const ValidatorSpec kDomain{"StrIsDNSDomainValidator", {}, {}};
    const ValidatorSpec kEmail{"IsEmailAddressValidator", {}, {}};
    // hostname_substitution lets "%hostname%" stand after the '@'. Without it, the same address
    // fails with email.bad_host_or_ip.
    const ValidatorSpec kEmailSub{
        "IsEmailAddressValidator", {{"hostname_substitution", "true"}}, {}};
    const ValidatorSpec kMac{"StrIsMacAddressValidator", {}, {}};
    const ValidatorSpec kReturn{"StrIsReturnPathKeyValidator", {}, {}};
    const ValidatorSpec kMem{"StrIsMemUsageValidator", {}, {}};
    // max_absolute_value "1" caps the absolute amount: "2GB" fails as greater than 1GB, while
    // "1024" passes. Percentages are checked apart from this; "100%" fails and "99%" passes.
    const ValidatorSpec kMem1{"StrIsMemUsageValidator", {{"max_absolute_value", "1"}}, {}};
    const ValidatorSpec kURL{"StrIsURLValidator", {}, {}};
    const ValidatorSpec kPEM{"StrIsCertPEMValidator", {}, {}};
    const ValidatorSpec kRegex{"RegexValidator", {{"regex", "[a-z]+"}}, {}};
    const ValidatorSpec kAlt{"RegexValidator", {{"regex", "ab|cd"}}, {}};
    const ValidatorSpec kIsRegex{"StrIsRegexValidator", {}, {}};
    const ValidatorSpec kEmpty{"StrIsEmptyValidator", {}, {}};
    // comparison is the text that the value must start with, or for kEnds end with.
    const ValidatorSpec kStarts{"StrStartsWithValidator", {{"comparison", "pre"}}, {}};
    const ValidatorSpec kEnds{"StrEndsWithValidator", {{"comparison", ".pem"}}, {}};
    const ValidatorSpec kCiphers{"StrIsValidCipherListValidator", {}, {}};
    // fips_mode narrows the accepted ciphers: "CHACHA20" passes without it and fails with it.
    const ValidatorSpec kFIPS{"StrIsValidCipherListValidator", {{"fips_mode", "true"}}, {}};
    const ValidatorSpec kSigAlgs{"StrIsValidSigAlgsListValidator", {}, {}};
    const ValidatorSpec kFilename{"FilenameValidator", {}, {}};
    const ValidatorSpec kRealm{"StrIsValidKerberosRealmValidator", {}, {}};
    const ValidatorSpec kService{"StrIsValidKerberosServiceValidator", {}, {}};
    const ValidatorSpec kPrincipal{"StrIsValidKerberosPrincipalNameValidator", {}, {}};
    // A static template of only "{detail}" shows the default message.
    const ValidatorSpec kPrincipalDetail{
        "StrIsValidKerberosPrincipalNameValidator",
        {{"static_error_id", "k.bad"}, {"static_error_message", "{detail}"}},
        {}};
    const ValidatorSpec kHostBased{
        "StrIsValidKerberosPrincipalNameValidator", {{"format", "GSS_C_NT_HOSTBASED_SERVICE"}}, {}};
    // A static error id and message replace the defaults. Every "{value}" in the template is
    // replaced by the value, so "nope" becomes "'nope' or nope!".
    const ValidatorSpec kStatic{
        "StrIsIPValidator",
        {{"static_error_id", "custom.bad"}, {"static_error_message", "'{value}' or {value}!"}},
        {}};

    const Case cases[] = {
        {kRange, "5", true, "", ""},
        {kRange, "x5", false, "num.type", "Value 'x5' is not an integer."},
        {kRange, "11", false, "num.out_of_range", "Value '11' must be within 1-10"},
        {kRange, "-1", false, "num.out_of_range", "Value '-1' must be within 1-10"},
        {kSigned, "-3", true, "", ""},
        {kSigned, "-6", false, "num.out_of_range", "Value '-6' must be within -5-5"},
        {kWide, "18446744073709551615", true, "", ""},
        {kWide, "18446744073709551616", false, "num.out_of_range",
         "Value '18446744073709551616' must be within 0-18446744073709551615"},

        {kIP, "10.0.0.1", true, "", ""},
        {kIP, "fe80::1", true, "", ""},
        {kIP, "::ffff:10.0.0.1", false, "ip_address.invalid",
         "The supplied value '::ffff:10.0.0.1' is not a valid IP address"},
        {kIPv4, "::1", false, "ip_address.invalid",
         "The supplied value '::1' is not a valid IPv4 address"},
        {kIPv6, "10.0.0.1", false, "ip_address.invalid",
         "The supplied value '10.0.0.1' is not a valid IPv6 address"},
        {kMask, "255.255.240.0", true, "", ""},
        {kMask, "255.0.255.0", false, "ip_netmask.invalid",
         "The supplied value '255.0.255.0' is not a valid netmask"},
        {kMask6, "ffff:ffff::", true, "", ""},
        {kMask6, "255.255.255.0", false, "ip_netmask.invalid",
         "The supplied value '255.255.255.0' is not a valid IPv6 netmask"},
        {kCIDR, "10.0.0.0/8", true, "", ""},
        {kCIDR, "10.0.0.0", false, "string.invalid_cidr_mask",
         "The value '10.0.0.0' wasn't a valid CIDR Mask because it has no '/' between the "
         "address and the prefix length"},
        {kCIDR, "10.0.0.0/33", false, "string.invalid_cidr_mask",
         "The value '10.0.0.0/33' wasn't a valid CIDR Mask because the prefix length '33' is "
         "invalid"},
        {kCIDR6, "10.0.0.0/8", false, "string.invalid_cidr_ipversion",
         "The value '10.0.0.0/8' wasn't a valid IPv6 CIDR Mask. "},
        {kHost, "web-1.example.com", true, "", ""},
        {kHost, "fe80::1", true, "", ""},
        {kHost, "-web.example.com", false, "string.hostname_invalid",
         "The supplied value '-web.example.com' is not a valid hostname"},
        {kHost, "10.0.0.300", false, "string.hostname_invalid",
         "The supplied value '10.0.0.300' is not a valid hostname"},
        {kHost4, "::1", false, "string.hostname_invalid",
         "The supplied value '::1' is not a valid IPv4 hostname"},
        {kDomain, "example.com.", true, "", ""},
        {kDomain, "exa mple.com", false, "dnsdomain.invalid",
         "The supplied value 'exa mple.com' is not a valid DNS domain"},

        {kEmail, "ops@example.com", true, "", ""},
        {kEmail, "ops@[10.0.0.1]", true, "", ""},
        {kEmail, "ops@a@b", false, "email.wrong_ats",
         "The supplied email address 'ops@a@b' is not valid. It should contain exactly one '@'"},
        {kEmail, "@example.com", false, "email.invalid", "The value '@example.com' is not valid."},
        {kEmail, "ops@%hostname%", false, "email.bad_host_or_ip",
         "The value 'ops@%hostname%' isn't a valid email address, the value to the right of the "
         "@ must be a hostname, IPv4 or IPv6 address"},
        {kEmailSub, "ops@%hostname%", true, "", ""},
        {kMac, "00:1a:2B:3c:4d:5e", true, "", ""},
        {kMac, "00-1a-2b-3c-4d-5e", true, "", ""},
        {kMac, "00:1a-2b:3c:4d:5e", false, "mac_address.invalid",
         "The supplied value '00:1a-2b:3c:4d:5e' is not a MAC address"},
        {kReturn, "00:11:22:33:44:55\nrest", true, "", ""},
        {kReturn, "00:11:22:33:44", false, "return_path_key.invalid",
         "The supplied value '00:11:22:33:44' is not a MAC address"},

        {kMem, "99%", true, "", ""},
        {kMem, "100%", false, "memusage.valid", "The supplied RAM percentage is greater than 99% "},
        {kMem, " 512 MB ", true, "", ""},
        {kMem, "12XB", false, "memusage.valid", "The supplied RAM amount 12XB is invalid"},
        {kMem1, "1024", true, "", ""},
        {kMem1, "2GB", false, "memusage.valid", "The supplied RAM amount is greater than 1GB"},
        {kURL, "https://user@example.com:8443/a?b#c", true, "", ""},
        {kURL, "http://[::1]/", true, "", ""},
        {kURL, "example.com", false, "string.url_invalid",
         "The supplied value 'example.com' is not a valid URL. Error: missing scheme"},
        {kURL, "http://example.com:0/", false, "string.url_invalid",
         "The supplied value 'http://example.com:0/' is not a valid URL. Error: invalid port"},
        {kPEM, kCertificate, true, "", ""},
        {kPEM, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", false,
         "string.pem_invalid",
         "The supplied value '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n' is "
         "not a valid PEM-encoded certificate. Error: *"},
        {kPEM, "hello", false, "string.pem_invalid",
         "The supplied value 'hello' is not a valid PEM-encoded certificate. Error: no PEM "
         "certificate found"},

        {kRegex, "abc", true, "", ""},
        {kRegex, "abc1", false, "string.invalid",
         "The supplied value 'abc1' does not match regex '[a-z]+'"},
        // The anchors hold for the whole alternation and "$" is the very end.
        {kAlt, "cd", true, "", ""},
        {kAlt, "abcd", false, "string.invalid",
         "The supplied value 'abcd' does not match regex 'ab|cd'"},
        {kRegex, "abc\n", false, "string.invalid",
         "The supplied value 'abc\n' does not match regex '[a-z]+'"},
        {kIsRegex, "^a(b|c)$", true, "", ""},
        {kIsRegex, "a(", false, "string.invalid_regex",
         "The value 'a(' is not a valid regular expression: missing closing parenthesis"},
        {kEmpty, "", true, "", ""},
        {kEmpty, "x", false, "string.not_empty", "The supplied value 'x' is not an empty string"},
        {kStarts, "prefix", true, "", ""},
        {kStarts, "xpre", false, "string.invalid",
         "The supplied value 'xpre' does not start with 'pre'"},
        {kEnds, "server.pem", true, "", ""},
        {kEnds, "pem", false, "string.invalid",
         "The supplied value 'pem' does not end with '.pem'"},
        {kCiphers, "ECDHE-RSA-AES128-GCM-SHA256:TLS_AES_256_GCM_SHA384", true, "", ""},
        {kCiphers, "CHACHA20", true, "", ""},
        {kCiphers, "NO-SUCH-CIPHER", false, "string.invalid",
         "The supplied cipher list 'NO-SUCH-CIPHER' is not valid."},
        {kFIPS, "ECDHE-RSA-AES128-GCM-SHA256", true, "", ""},
        {kFIPS, "CHACHA20", false, "string.invalid",
         "The supplied cipher list 'CHACHA20' is not valid."},
        {kSigAlgs, "rsa_pss_rsae_sha256,ECDSA+SHA256", true, "", ""},
        {kSigAlgs, "bogus", false, "string.invalid",
         "The supplied signature algorithms  list is not valid: *"},
        {kFilename, "/var/log/x", true, "", ""},
        {kFilename, " x", false, "filename.invalid",
         "The supplied value ' x' is not a valid filename"},
        {kFilename, "dir/", false, "filename.invalid",
         "The supplied value 'dir/' is not a valid filename"},

        {kRealm, "EXAMPLE.COM", true, "", ""},
        {kRealm, "EX\\@AMPLE", true, "", ""},
        {kRealm, "", false, "kerberos.realm.invalid",
         "A Kerberos realm cannot be the empty string"},
        {kRealm, "A/B", false, "kerberos.realm.invalid",
         "A Kerberos realm is not allowed to contain '/' characters."},
        {kRealm, "A:B", false, "kerberos.realm.invalid",
         "A Kerberos realm is not allowed to contain ':' characters."},
        {kRealm, std::string("A\0B", 3), false, "kerberos.realm.invalid",
         "A Kerberos realm is not allowed to contain the NUL character."},
        {kRealm, "A@B", false, "kerberos.realm.invalid",
         "A Kerberos realm is not allowed to contain unescaped '@' characters."},
        {kRealm, "Example", false, "kerberos.realm.invalid",
         "The Kerberos realm supplied is not all upper case."},
        {kService, "HTTP", true, "", ""},
        {kService, "HT/TP", false, "kerberos.service.invalid",
         "The supplied service part to a Kerberos principal name 'HT/TP' is not valid."},
        {kPrincipal, "user/admin@EXAMPLE.COM", true, "", ""},
        {kPrincipal, "us\\/er\\@x", true, "", ""},
        {kPrincipal, "user@example", false, "kerberos.principal.invalid",
         "'user@example' is not a valid Kerberos principal name."},
        {kPrincipalDetail, "", false, "k.bad",
         "An empty Kerberos principal name which is not valid for GSS_KRB5_NT_PRINCIPAL_NAME"},
        {kPrincipalDetail, "@EXAMPLE", false, "k.bad",
         "No components in a Kerberos principal name which is not valid for "
         "GSS_KRB5_NT_PRINCIPAL_NAME"},
        {kPrincipalDetail, "a//b", false, "k.bad",
         "An empty component in a Kerberos principal name "
         "which is not valid for GSS_KRB5_NT_PRINCIPAL_NAME"},
        {kPrincipalDetail, "user@lower", false, "k.bad",
         "The Kerberos realm supplied is not all upper case."},
        {kHostBased, "HTTP@web.example.com", true, "", ""},
        {kHostBased, "HTTP@", false, "kerberos.principal.invalid",
         "'HTTP@' is not a valid Kerberos principal name."},

        {kStatic, "10.0.0.1", true, "", ""},
        {kStatic, "nope", false, "custom.bad", "'nope' or nope!"},
    };
    // For each case a fresh validator is built and run once with a store. A valid case must leave
    // the store empty. An invalid case must leave exactly one error under "basic/value", with its
    // id and text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name + " on '" + c.value + "'");
        auto v = Build(text_meta_, c.spec);
        ASSERT_TRUE(v);
        StringProperty value(kValue, c.value);
        RestErrorInfoStore errors;
        Outcome out = Run(*v, value, &errors);
        // out.failed means the future itself failed, which is distinct from a false verdict. No
        // text validator may fail that way.
        ASSERT_FALSE(out.failed) << out.message;
        EXPECT_EQ(out.valid, c.valid);
        std::string id, text;
        if (c.valid) {
            EXPECT_TRUE(errors.Empty()) << errors.DumpToString();
            continue;
        }
        ASSERT_EQ(errors.Size(), 1u);
        errors.GetErrorID("basic/value", id);
        errors.GetErrorText("basic/value", text);
        EXPECT_EQ(id, c.id);
        // With a trailing '*', both strings are cut to the expected length minus one. For "...
        // Error: *", the text is compared up to and including "Error: ", so whatever detail
        // follows is not pinned.
        if (!c.text.empty() && c.text.back() == '*')
            EXPECT_EQ(text.substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1));
        else
            EXPECT_EQ(text, c.text);
        // Without a store the verdict is the same and nothing is recorded.
        EXPECT_FALSE(Run(*v, value, nullptr).valid);
    }
}

// ValidatorNumberRange judges integer properties rather than text, with inclusive bounds: -2
// passes and 9 fails. The message joins the negative minimum as "-2-8".
TEST_F(ValidatorLeafTest, NumberRangesOnNumbers) {
    PropertyMetadataInt count(&kValue, "count", "", PropertyType::kInteger, 0, 0, 0);
    auto v = Build(count, {"ValidatorNumberRange", {{"min", "-2"}, {"max", "8"}}, {}});
    ASSERT_TRUE(v);
    RestErrorInfoStore errors;
    EXPECT_TRUE(Run(*v, IntProperty(kValue, -2), &errors).valid);
    EXPECT_FALSE(Run(*v, IntProperty(kValue, 9), &errors).valid);
    std::string text;
    errors.GetErrorText("basic/value", text);
    EXPECT_EQ(text, "Value '9' must be within -2-8");
}

// A password is rendered as "<Password Set>" wherever a message would show
// the value, so neither the error document nor a log line carries it.
TEST_F(ValidatorLeafTest, MessagesNeverShowPasswords) {
    // A password-typed property is checked twice: once with the default regex message and once
    // with a static template that contains {value}. Either way the store's dump must not contain
    // the secret and must contain "<Password Set>".
    PropertyMetadataString secret(&kSecret, "secret", "", PropertyType::kPassword, std::nullopt);
    const ValidatorSpec specs[] = {
        {"RegexValidator", {{"regex", "[a-z]+"}}, {}},
        {"RegexValidator",
         {{"regex", "[a-z]+"}, {"static_error_id", "x"}, {"static_error_message", "'{value}'"}},
         {}},
    };
    for (const ValidatorSpec& spec : specs) {
        auto v = Build(secret, spec);
        ASSERT_TRUE(v);
        RestErrorInfoStore errors;
        EXPECT_FALSE(Run(*v, PasswordProperty(kSecret, "Hunter2"), &errors).valid);
        EXPECT_EQ(errors.DumpToString().find("Hunter2"), std::string::npos)
            << errors.DumpToString();
        EXPECT_NE(errors.DumpToString().find("<Password Set>"), std::string::npos);
    }
}

// Host names resolved through the process-wide resolver, pointed at a hosts
// file and at no name server, so that nothing leaves the machine.
class ValidatorResolvingTest : public ValidatorLeafTest {
  protected:
    // Writes a hosts file that maps web.test to an IPv4 address only and six.test to an IPv6
    // address only, plus a resolv.conf without a name server. The two environment variables point
    // at these files only around DNS::Create and are removed straight after.
    void SetUp() override {
        ValidatorLeafTest::SetUp();
        char tmpl[] = "/tmp/validator-dns-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created directory's path.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/hosts") << "10.1.2.3 web.test\nfd00::5 six.test\n";
        std::ofstream(dir_ + "/resolv.conf") << "# no name server\n";
        setenv("VORN_HOSTS_FILE", (dir_ + "/hosts").c_str(), 1);
        setenv("VORN_RESOLV_CONF", (dir_ + "/resolv.conf").c_str(), 1);
        dns_ = DNS::Create(mx_.get(), &queue_);
        ctx_.dns = dns_.get();
        // The resolving validators reach the resolver through the owner's daemon context. The
        // failure test below clears ctx_.dns to make look-ups impossible.
        owner_.SetDaemonContext(&ctx_);
        unsetenv("VORN_HOSTS_FILE");
        unsetenv("VORN_RESOLV_CONF");
    }
    // The context is detached before the resolver is dropped, so the owner never holds a pointer
    // to a destroyed DNS. The temporary directory is then removed.
    void TearDown() override {
        owner_.SetDaemonContext(nullptr);
        dns_.reset();
        std::filesystem::remove_all(dir_);
        ValidatorLeafTest::TearDown();
    }

    std::string dir_;
    // mx_ is declared before dns_, so it is built first and destroyed after dns_. DNS::Create
    // receives it along with the queue.
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(64, Multiplexer::kPoll);
    std::unique_ptr<DNS> dns_;
    DaemonContext ctx_;
};

// resolve makes hostname validation look names up. An unknown name fails as "not a resolvable
// hostname". With ipv6, web.test fails because the hosts file gives it only an IPv4 address, while
// six.test passes.
TEST_F(ValidatorResolvingTest, HostnamesMustResolveToTheSelectedVersion) {
    const ValidatorSpec kAny{"StrIsHostnameValidator", {{"resolve", "true"}}, {}};
    const ValidatorSpec kSix{
        "StrIsHostnameValidator", {{"resolve", "true"}, {"ip_version", "ipv6"}}, {}};
    // IsNodeValidator splits the value into host and port, then prefixes the failing part's own
    // message. Port 0 gives the range message, and a missing port is judged as '' and fails as not
    // an integer. With resolve_hostname "false", "nowhere.test:8080" passes because no look-up is
    // made.
    const ValidatorSpec kNode{"IsNodeValidator", {}, {}};
    const ValidatorSpec kNodeNoLookup{"IsNodeValidator", {{"resolve_hostname", "false"}}, {}};
    const Case cases[] = {
        {kAny, "web.test", true, "", ""},
        {kAny, "10.9.9.9", true, "", ""},  // a literal needs no look-up
        {kAny, "nowhere.test", false, "string.hostname_invalid",
         "The supplied value 'nowhere.test' is not a resolvable hostname"},
        {kSix, "six.test", true, "", ""},
        {kSix, "web.test", false, "string.hostname_invalid",
         "The supplied value 'web.test' is not a resolvable IPv6 hostname"},
        {kNode, "web.test:80", true, "", ""},
        {kNode, "[::1]:80", true, "", ""},
        {kNode, "web.test:0", false, "string.node_invalid",
         "'web.test:0' is not a valid hostname and port pair. Value '0' must be within 1-65535"},
        {kNode, "nowhere.test:80", false, "string.node_invalid",
         "'nowhere.test:80' is not a valid hostname and port pair. The supplied value "
         "'nowhere.test' is not a resolvable hostname"},
        {kNode, "web.test", false, "string.node_invalid",
         "'web.test' is not a valid hostname and port pair. Value '' is not an integer."},
        {kNodeNoLookup, "nowhere.test:8080", true, "", ""},
    };
    // Unlike the text test, id and text are read for valid cases too, where both are expected to
    // stay empty because nothing was recorded.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name + " on '" + c.value + "'");
        auto v = Build(text_meta_, c.spec);
        ASSERT_TRUE(v);
        RestErrorInfoStore errors;
        Outcome out = Run(*v, StringProperty(kValue, c.value), &errors);
        ASSERT_FALSE(out.failed) << out.message;
        EXPECT_EQ(out.valid, c.valid);
        std::string id, text;
        errors.GetErrorID("basic/value", id);
        errors.GetErrorText("basic/value", text);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(text, c.text);
    }
}

// Without a resolver the look-up cannot run: the future fails, and an
// aggregate around it fails with the same code and text.
TEST_F(ValidatorResolvingTest, ALookupThatCannotRunFailsTheFuture) {
    // Both the context's pointer and the resolver are cleared before the validators are built, so
    // the look-up has no resolver.
    ctx_.dns = nullptr;
    dns_.reset();
    auto host = Build(text_meta_, {"StrIsHostnameValidator", {{"resolve", "true"}}, {}});
    // AndValidator takes its sub-validators from the spec's third member. Its first child needs a
    // look-up, while its second does not.
    auto both = Build(text_meta_, {"AndValidator",
                                   {},
                                   {{"StrIsHostnameValidator", {{"resolve", "true"}}, {}},
                                    {"StrIsHostnameValidator", {}, {}}}});
    for (const auto& v : {host, both}) {
        RestErrorInfoStore errors;
        Outcome out = Run(*v, StringProperty(kValue, "web.test"), &errors);
        EXPECT_TRUE(out.failed);
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.message, "The DNS resolver is not available");
        // A future that fails is not a validation error, so nothing is recorded in the store.
        EXPECT_TRUE(errors.Empty());
    }
}

// File checks confined to a temporary root.
class ValidatorFileTest : public ValidatorLeafTest {
  protected:
    // Builds top/home/conf holding sub/, plain.txt, an executable tool and three links. escape
    // points to home/secret, outside conf; inside points to plain.txt; updir points to home.
    // VORNHOME is pointed at top/home, and any earlier value is saved so TearDown can restore it
    // or unset it.
    void SetUp() override {
        ValidatorLeafTest::SetUp();
        char tmpl[] = "/tmp/validator-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        root_ = top_ + "/home/conf";
        std::filesystem::create_directories(root_ + "/sub");
        std::ofstream(root_ + "/plain.txt") << "x";
        std::ofstream(root_ + "/tool") << "#!/bin/sh\n";
        // owner_all gives the owner read, write and execute, so tool counts as executable while
        // plain.txt is judged not executable.
        std::filesystem::permissions(root_ + "/tool", std::filesystem::perms::owner_all);
        std::ofstream(top_ + "/home/secret") << "s";
        std::filesystem::create_symlink(top_ + "/home/secret", root_ + "/escape");
        std::filesystem::create_symlink(root_ + "/plain.txt", root_ + "/inside");
        std::filesystem::create_symlink(top_ + "/home", root_ + "/updir");
        const char* old = getenv("VORNHOME");
        if (old) saved_home_ = old;
        had_home_ = old != nullptr;
        setenv("VORNHOME", (top_ + "/home").c_str(), 1);
    }
    void TearDown() override {
        if (had_home_)
            setenv("VORNHOME", saved_home_.c_str(), 1);
        else
            unsetenv("VORNHOME");
        std::filesystem::remove_all(top_);
        ValidatorLeafTest::TearDown();
    }

    std::string top_, root_, saved_home_;
    bool had_home_ = false;
};

TEST_F(ValidatorFileTest, PathsStayInsideTheirRoot) {
    // path_prefix roots relative values at top/home/conf. Values are judged after ".." and links
    // are taken into account: "../secret", "escape" and "updir/secret" are refused as forbidden,
    // while "inside" and "sub/../plain.txt" pass.
    const ValidatorSpec kConf{"IsFileValidator", {{"path_prefix", "%vornhome%/conf/"}}, {}};
    const ValidatorSpec kExec{
        "IsFileValidator", {{"path_prefix", "%vornhome%/conf/"}, {"path_executable", "true"}}, {}};
    const ValidatorSpec kNoExec{
        "IsFileValidator", {{"path_prefix", "%vornhome%/conf/"}, {"path_executable", "false"}}, {}};
    // path_suffix is added to the value, so "plain" passes because plain.txt exists.
    const ValidatorSpec kSuffix{
        "IsFileValidator", {{"path_prefix", "%vornhome%/conf/"}, {"path_suffix", ".txt"}}, {}};
    // Without a prefix, a value must be absolute or begin with %vornhome%. "%vornhome%/secret"
    // then names top/home/secret, which exists.
    const ValidatorSpec kAnywhere{"IsFileValidator", {}, {}};
    const ValidatorSpec kMissingRoot{"IsFileValidator", {{"path_prefix", "%vornhome%/nope/"}}, {}};
    const Case cases[] = {
        {kConf, "plain.txt", true, "", ""},
        {kConf, "sub/../plain.txt", true, "", ""},
        {kConf, "inside", true, "", ""},  // a link that stays inside
        {kSuffix, "plain", true, "", ""},
        {kConf, "../secret", false, "filename.forbiddenpath",
         "The supplied value '../secret' is not allowed."},
        {kConf, "escape", false, "filename.forbiddenpath",
         "The supplied value 'escape' is not allowed."},
        {kConf, "updir/secret", false, "filename.forbiddenpath",
         "The supplied value 'updir/secret' is not allowed."},
        {kConf, "absent", false, "filename.notexists",
         "The supplied value 'absent' doesn't exist."},
        {kConf, "sub", false, "filename.notregular",
         "The supplied filename 'sub' should be a regular file and is not."},
        {kExec, "tool", true, "", ""},
        {kExec, "plain.txt", false, "filename.notexecutable",
         "The supplied filename 'plain.txt' should be executable and is not."},
        {kNoExec, "tool", false, "filename.executable",
         "The supplied filename 'tool' should not be executable and is."},
        {kAnywhere, "relative/path", false, "filename.badpath",
         "The value 'relative/path' must be an absolute path or prefixed with %vornhome%"},
        {kAnywhere, "%vornhome%/secret", true, "", ""},
        // A root that does not exist refuses everything.
        {kMissingRoot, "x", false, "filename.forbiddenpath",
         "The supplied value 'x' is not allowed."},
    };
    for (const Case& c : cases) {
        // The trace shows the number of settings rather than the name, since every spec here uses
        // the same validator.
        SCOPED_TRACE(std::to_string(c.spec.args.size()) + " settings, on '" + c.value + "'");
        auto v = Build(text_meta_, c.spec);
        ASSERT_TRUE(v);
        RestErrorInfoStore errors;
        Outcome out = Run(*v, StringProperty(kValue, c.value), &errors);
        EXPECT_EQ(out.valid, c.valid);
        std::string id, text;
        errors.GetErrorID("basic/value", id);
        errors.GetErrorText("basic/value", text);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(text, c.text);
    }
}

// The list forms apply their element check to each entry, and one bad element fails the whole
// list. Both refusals record under "basic/list", and the text and id read afterwards must be those
// of the filename-list run: the failing element 'b/' with the list id "filenames.invalid".
TEST_F(ValidatorFileTest, ListFormsJudgeEveryElement) {
    PropertyMetadataListSet list(&kList, "list", "", PropertyType::kList, PropertyType::kString,
                                 std::nullopt);
    auto files = Build(list, {"IsFileListValidator", {{"path_prefix", "%vornhome%/conf/"}}, {}});
    auto names = Build(list, {"FilenameListValidator", {}, {}});
    ASSERT_TRUE(files && names);
    RestErrorInfoStore errors;
    EXPECT_TRUE(Run(*files, ListProperty(kList, {"plain.txt", "tool"}), &errors).valid);
    EXPECT_FALSE(Run(*files, ListProperty(kList, {"plain.txt", "escape"}), &errors).valid);
    EXPECT_TRUE(Run(*names, ListProperty(kList, {"/a", "b"}), &errors).valid);
    EXPECT_FALSE(Run(*names, ListProperty(kList, {"/a", "b/"}), &errors).valid);
    std::string text;
    errors.GetErrorText("basic/list", text);
    EXPECT_EQ(text, "The supplied value 'b/' is not a valid filename");
    // text is reused to receive the error id.
    errors.GetErrorID("basic/list", text);
    EXPECT_EQ(text, "filenames.invalid");
}

}  // namespace
}  // namespace vorn
