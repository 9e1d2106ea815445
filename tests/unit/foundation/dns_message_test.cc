/*
 * Tests DNS wire encoding and decoding against packets built byte by byte with small helpers.
 * EncodeQuery and Encode produce wire bytes, and Decode parses them into a DNSMessage. Decode's
 * failures are checked by a word from the error text. On a decoded message, Answers checks that a
 * reply belongs to a given query. Extract follows CNAME chains to the records of a type, together
 * with the chain's smallest TTL. The name helpers compare, normalise and validate names.
 */
#include "foundation/dns_message.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Byte builders for hand-made packets.
std::string U16(uint16_t v) {
    // Network byte order: the high byte first.
    return std::string{char(v >> 8), char(v & 0xff)};
}
std::string U32(uint32_t v) {
    return U16(uint16_t(v >> 16)) + U16(uint16_t(v));
}
// The 12-byte header holds id, flags and the question and answer counts; the authority and
// additional counts are 0.
std::string Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an) {
    return U16(id) + U16(flags) + U16(qd) + U16(an) + U16(0) + U16(0);
}
// Each label gets a length prefix, and a zero byte ends the name: "web.test" gives \3web\4test\0,
// 10 bytes. A trailing dot leaves an empty remainder, so it encodes the same as no dot.
std::string Name(std::string_view dotted) {
    std::string out;
    while (!dotted.empty()) {
        size_t dot = dotted.find('.');
        std::string_view label = dotted.substr(0, dot);
        out += char(label.size());
        out += label;
        if (dot == std::string_view::npos) break;
        dotted.remove_prefix(dot + 1);
    }
    return out + '\0';
}
std::string Ptr(uint16_t offset) {
    // The top two bits set mark a compression pointer, with the offset in the low 14 bits.
    return U16(uint16_t(0xc000 | offset));
}
std::string Record(const std::string& owner, uint16_t type, uint32_t ttl, const std::string& rdata,
                   uint16_t rclass = kDNSClassIN) {
    return owner + U16(type) + U16(rclass) + U32(ttl) + U16(uint16_t(rdata.size())) + rdata;
}

constexpr uint16_t kResponse = 0x8180;  // QR, RD, RA
constexpr uint16_t kTruncated = 0x8380;
// The question is 14 bytes: its name starts at offset 12, right after the header, and its "test"
// label is at offset 16.
const std::string kQuestion = Name("web.test") + U16(kDNSTypeA) + U16(kDNSClassIN);
const std::string kA = std::string("\x0a\x01\x02\x03", 4);

DNSRecord MakeRecord(std::string name, uint16_t type, uint32_t ttl, uint16_t rclass = kDNSClassIN) {
    DNSRecord r;
    r.name = std::move(name);
    r.type = type;
    r.rclass = rclass;
    r.ttl = ttl;
    return r;
}

TEST(DNSMessageTest, EncodeQueryBytes) {
    std::string out, err;
    ASSERT_EQ(DNSMessage::EncodeQuery(0x1234, "web.test.", kDNSTypeA, 0, out, err), 0) << err;
    // 0x0100 is the recursion-desired flag; the trailing dot does not change the bytes.
    EXPECT_EQ(out, Header(0x1234, 0x0100, 1, 0) + kQuestion);
    ASSERT_EQ(DNSMessage::EncodeQuery(7, "web.test", kDNSTypeAAAA, 1232, out, err), 0) << err;
    // A payload size above 0 adds one additional record: an OPT with the root name, the size in
    // the class field, and a zero TTL and length.
    EXPECT_EQ(out, U16(7) + U16(0x0100) + U16(1) + U16(0) + U16(0) + U16(1) + Name("web.test") +
                       U16(kDNSTypeAAAA) + U16(1) + std::string(1, '\0') + U16(kDNSTypeOPT) +
                       U16(1232) + U32(0) + U16(0));

    const std::string long_label(64, 'a');
    std::string long_name;
    for (int i = 0; i < 4; ++i) long_name += std::string(63, 'b') + ".";  // 256 bytes
    // In order, these are rejected: an empty label, a leading dot, a blank, a 64-byte label (63 is
    // the most), a 256-byte name (255 is the most) and a doubled trailing dot.
    for (std::string_view bad :
         {std::string_view("a..b"), std::string_view(".a"), std::string_view("sp ace.test"),
          std::string_view(long_label), std::string_view(long_name), std::string_view("a.b..")})
        EXPECT_EQ(DNSMessage::EncodeQuery(1, bad, kDNSTypeA, 0, out, err), -1) << bad;
}

TEST(DNSMessageTest, EncodeDecodeRoundTrip) {
    DNSMessage m;
    m.id = 99;
    m.response = true;
    m.authoritative = true;
    m.recursion_available = true;
    m.rcode = kDNSNoError;
    m.questions.push_back({"srv.test", kDNSTypeSRV, kDNSClassIN});
    DNSRecord a = MakeRecord("web.test", kDNSTypeA, 30);
    a.address = IPAddr::FromIPv4(0x0a000001);
    DNSRecord aaaa = MakeRecord("web.test", kDNSTypeAAAA, 40);
    IPAddr::Parse("fd00::5", aaaa.address);
    DNSRecord cname = MakeRecord("alias.test", kDNSTypeCNAME, 50);
    cname.target = "web.test";
    DNSRecord ptr = MakeRecord("1.0.0.10.in-addr.arpa", kDNSTypePTR, 60);
    ptr.target = "web.test";
    DNSRecord srv = MakeRecord("srv.test", kDNSTypeSRV, 70);
    srv.service = {10, 20, 8080, "web.test"};
    m.answers = {a, aaaa, cname, ptr, srv};

    std::string wire, err;
    ASSERT_EQ(m.Encode(wire, err), 0) << err;
    DNSMessage back;
    ASSERT_EQ(back.Decode(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), err), 0)
        << err;
    // Answers matches the question's name case-insensitively.
    EXPECT_TRUE(back.Answers(99, "SRV.test", kDNSTypeSRV));
    EXPECT_TRUE(back.authoritative);
    ASSERT_EQ(back.answers.size(), 5u);
    EXPECT_EQ(back.answers[0].address, a.address);
    EXPECT_EQ(back.answers[1].address, aaaa.address);
    EXPECT_EQ(back.answers[2].target, "web.test");
    EXPECT_EQ(back.answers[3].target, "web.test");
    EXPECT_EQ(back.answers[4].service, srv.service);
    EXPECT_EQ(back.answers[4].ttl, 70u);
}

// Every packet answers "web.test" A with id 1 unless it is broken.
TEST(DNSMessageTest, DecodeTable) {
    struct Case {
        const char* what;
        std::string packet;
        size_t answers;         // records read when it decodes
        std::string_view fail;  // part of the reason when it does not
    };
    // A header announcing one question and one answer, then the question, so Ptr(12) names
    // "web.test".
    const std::string q = Header(1, kResponse, 1, 1) + kQuestion;
    std::string long_owner;
    // Five 64-byte labels make 320 bytes before the root byte.
    for (int i = 0; i < 5; ++i) long_owner += std::string(1, char(63)) + std::string(63, 'x');
    long_owner += '\0';
    const Case cases[] = {
        {"compressed owner", q + Record(Ptr(12), kDNSTypeA, 60, kA), 1, ""},
        {"owner through two pointers",
         Header(1, kResponse, 1, 2) + kQuestion + Record(Ptr(12), kDNSTypeCNAME, 60, Ptr(16)) +
             Record(Ptr(16), kDNSTypeA, 60, kA),
         2, ""},
        {"short header", std::string(11, '\0'), 0, "shorter than a header"},
        {"pointer to itself", q + Record(Ptr(uint16_t(q.size())), kDNSTypeA, 60, kA), 0,
         "does not point backwards"},
        {"forward pointer", q + Record(Ptr(uint16_t(q.size() + 20)), kDNSTypeA, 60, kA), 0,
         "does not point backwards"},
        // A label followed by a pointer back to the label: a.a.a.a... forever.
        {"backward pointer loop", Header(1, kResponse, 1, 0) + "\1a" + Ptr(12), 0,
         "too many compression pointers"},
        {"extended label type", q + Record(std::string("\101a", 3), kDNSTypeA, 60, kA), 0,
         "unsupported label type"},
        {"owner longer than 255 bytes", q + Record(long_owner, kDNSTypeA, 60, kA), 0,
         "longer than 255"},
        {"question cut", Header(1, kResponse, 1, 0) + Name("web.test").substr(0, 5), 0,
         "past the end"},
        {"A of five bytes", q + Record(Ptr(12), kDNSTypeA, 60, kA + "x"), 0, "other than 4"},
        {"AAAA of four bytes", q + Record(Ptr(12), kDNSTypeAAAA, 60, kA), 0, "other than 16"},
        {"CNAME name beyond its data",
         q + Ptr(12) + U16(kDNSTypeCNAME) + U16(1) + U32(60) + U16(3) + Name("x.test"), 0,
         "past the end"},
        {"CNAME data longer than its name",
         q + Record(Ptr(12), kDNSTypeCNAME, 60, Name("x.test") + "zz"), 0, "longer than its name"},
        {"dot inside a label", q + Record(std::string("\3a.b", 5), kDNSTypeA, 60, kA), 0,
         "not allowed in a label"},
        {"blank inside a label", q + Record(std::string("\3a b", 5), kDNSTypeA, 60, kA), 0,
         "not allowed in a label"},
        {"answer cut without the truncated flag",
         q + Record(Ptr(12), kDNSTypeA, 60, kA).substr(0, 8), 0, "past the end"},
        {"answer cut with the truncated flag",
         Header(1, kTruncated, 1, 2) + kQuestion + Record(Ptr(12), kDNSTypeA, 60, kA) +
             Record(Ptr(12), kDNSTypeA, 60, kA).substr(0, 8),
         1, ""},
        {"unknown type kept raw", q + Record(Ptr(12), 16, 60, "\x03txt"), 1, ""},
        {"more answers announced than present",
         Header(1, kResponse, 1, 3) + kQuestion + Record(Ptr(12), kDNSTypeA, 60, kA), 0,
         "past the end"},
    };
    for (const Case& c : cases) {
        DNSMessage m;
        std::string err;
        int r = m.Decode(reinterpret_cast<const uint8_t*>(c.packet.data()), c.packet.size(), err);
        if (c.fail.empty()) {
            EXPECT_EQ(r, 0) << c.what << ": " << err;
            EXPECT_EQ(m.answers.size(), c.answers) << c.what;
        } else {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_NE(err.find(c.fail), std::string::npos) << c.what << ": " << err;
        }
    }
}

TEST(DNSMessageTest, AnswersChecksIdFlagsAndQuestion) {
    auto decode = [](const std::string& packet) {
        DNSMessage m;
        std::string err;
        EXPECT_EQ(m.Decode(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), err), 0)
            << err;
        return m;
    };
    const std::string rr = Record(Ptr(12), kDNSTypeA, 60, kA);
    struct Case {
        const char* what;
        std::string packet;
        bool answers;
    };
    // A reply answers only with the same id, the response flag set and opcode 0. It needs exactly
    // one question, whose name (in any case), type and class match.
    const Case cases[] = {
        {"matching", Header(1, kResponse, 1, 1) + kQuestion + rr, true},
        {"name in other case",
         Header(1, kResponse, 1, 1) + Name("WEB.Test") + U16(kDNSTypeA) + U16(1) + rr, true},
        {"other id", Header(2, kResponse, 1, 1) + kQuestion + rr, false},
        {"a query, not a response", Header(1, 0x0100, 1, 1) + kQuestion + rr, false},
        {"other opcode", Header(1, kResponse | 0x1000, 1, 1) + kQuestion + rr, false},
        {"no question", Header(1, kResponse, 0, 0), false},
        {"two questions", Header(1, kResponse, 2, 0) + kQuestion + kQuestion, false},
        {"other name",
         Header(1, kResponse, 1, 1) + Name("evil.test") + U16(kDNSTypeA) + U16(1) + rr, false},
        {"other type",
         Header(1, kResponse, 1, 1) + Name("web.test") + U16(kDNSTypeAAAA) + U16(1) + rr, false},
        {"other class",
         Header(1, kResponse, 1, 1) + Name("web.test") + U16(kDNSTypeA) + U16(3) + rr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.packet).Answers(1, "web.test", kDNSTypeA), c.answers) << c.what;
}

TEST(DNSMessageTest, ExtractFollowsCNAMEs) {
    auto rec = [](std::string name, uint16_t type, uint32_t ttl, std::string target = "",
                  uint16_t rclass = kDNSClassIN) {
        DNSRecord r = MakeRecord(std::move(name), type, ttl, rclass);
        r.target = std::move(target);
        // Each A record's address is derived from its TTL, so the records are distinct.
        if (type == kDNSTypeA) r.address = IPAddr::FromIPv4(0x0a000000 + ttl);
        return r;
    };
    DNSMessage m;
    // alias -> mid -> WEB.test (two addresses); the smallest TTL of the chain wins.
    m.answers = {rec("alias.test", kDNSTypeCNAME, 300, "mid.test"),
                 rec("mid.test", kDNSTypeCNAME, 40, "WEB.test."),
                 rec("web.test", kDNSTypeA, 100),
                 rec("web.test", kDNSTypeA, 200),
                 rec("web.test", kDNSTypeA, 5, "", 3),  // class CH: not ours
                 rec("other.test", kDNSTypeA, 1)};
    // The chain runs alias (300) to mid (40) to WEB.test. (100, 200), so the smallest TTL is 40.
    // The class 3 record and other.test are not counted, and the canonical name keeps the CNAME
    // target's spelling.
    DNSAnswer a = m.Extract("Alias.test.", kDNSTypeA);
    ASSERT_EQ(a.records.size(), 2u);
    EXPECT_EQ(a.ttl, 40u);
    EXPECT_EQ(a.canonical_name, "WEB.test.");
    EXPECT_TRUE(m.Extract("alias.test", kDNSTypeAAAA).records.empty());

    DNSMessage loop;
    loop.answers = {rec("a.test", kDNSTypeCNAME, 60, "b.test"),
                    rec("b.test", kDNSTypeCNAME, 60, "a.test")};
    // A CNAME loop gives no records instead of following forever.
    EXPECT_TRUE(loop.Extract("a.test", kDNSTypeA).records.empty());

    DNSMessage chain;  // one hop too many
    for (int i = 0; i <= kDNSMaxCNAMEHops; ++i)
        chain.answers.push_back(rec("n" + std::to_string(i) + ".test", kDNSTypeCNAME, 60,
                                    "n" + std::to_string(i + 1) + ".test"));
    chain.answers.push_back(
        rec("n" + std::to_string(kDNSMaxCNAMEHops + 1) + ".test", kDNSTypeA, 9));
    // From n0 there are kDNSMaxCNAMEHops + 1 hops, one too many; from n1, exactly the limit is
    // accepted.
    EXPECT_TRUE(chain.Extract("n0.test", kDNSTypeA).records.empty());
    chain.answers.erase(chain.answers.begin());
    EXPECT_EQ(chain.Extract("n1.test", kDNSTypeA).records.size(), 1u);
}

TEST(DNSMessageTest, TTLWithTopBitReadsAsZero) {
    std::string p =
        Header(1, kResponse, 1, 1) + kQuestion + Record(Ptr(12), kDNSTypeA, 0x80000005u, kA);
    DNSMessage m;
    std::string err;
    ASSERT_EQ(m.Decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), err), 0) << err;
    EXPECT_EQ(m.answers[0].ttl, 0u);
}

TEST(DNSMessageTest, NameHelpers) {
    // Comparison ignores case and a trailing dot, but a name is not equal to its prefix.
    EXPECT_TRUE(DNSNameEqual("Web.Test.", "web.test"));
    EXPECT_FALSE(DNSNameEqual("web.test", "web.tes"));
    EXPECT_EQ(NormaliseDNSName("WWW.Example.COM."), "www.example.com");
    // Underscores and 63-byte labels are accepted, but non-ASCII bytes are not.
    EXPECT_TRUE(IsValidDNSName("_ldap._tcp.example.com"));
    EXPECT_TRUE(IsValidDNSName(std::string(63, 'a') + ".b"));
    EXPECT_FALSE(IsValidDNSName("caf\xc3\xa9.test"));
}

}  // namespace
}  // namespace vorn
