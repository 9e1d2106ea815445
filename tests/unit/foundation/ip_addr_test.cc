/*
 * Checks IPAddr and IPMask against tables of inputs and expected results, with each failure
 * message naming the input. The tests cover parsing a bare address and formatting it back in
 * canonical form, and parsing with an optional port. They also cover equality, ordering and
 * hashing with and without the port, round trips through sockaddr_storage, reverse-lookup names
 * and kind tests. IPMask is checked for matching by prefix length or dotted mask, and for how it
 * prints the network.
 */
#include "foundation/ip_addr.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace vorn {
namespace {

// Parse takes a bare address only. Brackets, zone suffixes, ports, surrounding spaces, leading
// zeros, names and a second "::" are all refused. IPv6 text comes back lowercased and compressed,
// so "2001:DB8:0:0:0:0:0:1" prints as "2001:db8::1". An IPv4-mapped address keeps its dotted tail.
TEST(IPAddrTest, ParseAndFormat) {
    struct Case {
        std::string_view in;
        bool ok;
        IPAddr::Family family;
        std::string_view text;  // canonical form
    };
    const Case cases[] = {
        {"10.0.0.1", true, IPAddr::kIPv4, "10.0.0.1"},
        {"0.0.0.0", true, IPAddr::kIPv4, "0.0.0.0"},
        {"255.255.255.255", true, IPAddr::kIPv4, "255.255.255.255"},
        {"::1", true, IPAddr::kIPv6, "::1"},
        {"2001:DB8:0:0:0:0:0:1", true, IPAddr::kIPv6, "2001:db8::1"},
        {"::ffff:1.2.3.4", true, IPAddr::kIPv6, "::ffff:1.2.3.4"},
        {"256.1.1.1", false, IPAddr::kNone, ""},
        {"1.2.3", false, IPAddr::kNone, ""},
        {"1.2.3.4.5", false, IPAddr::kNone, ""},
        {"010.0.0.1", false, IPAddr::kNone, ""},  // octal to some parsers
        {"1.2.3.4 ", false, IPAddr::kNone, ""},
        {" ::1", false, IPAddr::kNone, ""},
        {"1::2::3", false, IPAddr::kNone, ""},
        {"[::1]", false, IPAddr::kNone, ""},
        {"fe80::1%eth0", false, IPAddr::kNone, ""},
        {"1.2.3.4:80", false, IPAddr::kNone, ""},
        {"host.example.com", false, IPAddr::kNone, ""},
        {"", false, IPAddr::kNone, ""},
    };
    // A new IPAddr for each row means a refused input is judged against the default state (kNone,
    // empty text), not against the previous row's address.
    for (const Case& c : cases) {
        IPAddr a;
        EXPECT_EQ(IPAddr::Parse(c.in, a), c.ok) << c.in;
        EXPECT_EQ(a.family(), c.family) << c.in;
        EXPECT_EQ(a.ToString(), c.text) << c.in;
    }
}

// With ParseWithPort the port is optional, and a missing port prints as 0. An IPv6 address takes a
// port only inside brackets, so bare "::1" is read whole. A port of 65536, an empty port, junk
// after the bracket and a bracketed IPv4 address are all refused.
TEST(IPAddrTest, ParseWithPort) {
    struct Case {
        std::string_view in;
        bool ok;
        std::string_view text;
    };
    const Case cases[] = {
        {"1.2.3.4:80", true, "1.2.3.4:80"},
        {"1.2.3.4", true, "1.2.3.4:0"},
        {"[::1]:8443", true, "[::1]:8443"},
        {"[::1]", true, "[::1]:0"},
        {"::1", true, "[::1]:0"},  // the colons belong to the address
        {"1.2.3.4:65536", false, ""},
        {"1.2.3.4:", false, ""},
        {"[::1]x", false, ""},
        {"[1.2.3.4]:80", false, ""},
    };
    for (const Case& c : cases) {
        IPAddr a;
        EXPECT_EQ(IPAddr::ParseWithPort(c.in, a), c.ok) << c.in;
        // Text is compared only for accepted rows.
        if (c.ok) {
            EXPECT_EQ(a.ToStringWithPort(), c.text) << c.in;
        }
    }
}

TEST(IPAddrTest, ComparisonHashAndSockaddr) {
    IPAddr a, b, c;
    ASSERT_TRUE(IPAddr::ParseWithPort("10.0.0.1:80", a));
    ASSERT_TRUE(IPAddr::ParseWithPort("10.0.0.1:81", b));
    ASSERT_TRUE(IPAddr::Parse("::a00:1", c));  // same low bytes, other family
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.SameAddress(b));
    EXPECT_FALSE(a.SameAddress(c));
    EXPECT_LT(a, b);
    EXPECT_LT(a, c);  // IPv4 sorts before IPv6
    EXPECT_EQ(a.WithoutPort(), b.WithoutPort());
    std::unordered_set<IPAddr> set{a, b, c, a};
    EXPECT_EQ(set.size(), 3u);

    // The round trip uses both families. The length that ToSockaddr returns is the one handed to
    // SetFromSockaddr, and the result must equal the original including its port.
    for (const IPAddr& x : {a, c}) {
        sockaddr_storage ss;
        socklen_t len = x.ToSockaddr(ss);
        IPAddr back;
        ASSERT_TRUE(back.SetFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len));
        EXPECT_EQ(back, x);
    }
    sockaddr_storage unused;
    // A default address has no family, so ToSockaddr reports length 0.
    EXPECT_EQ(IPAddr().ToSockaddr(unused), 0u);
}

TEST(IPAddrTest, ReverseNameAndKinds) {
    IPAddr v4, v6;
    ASSERT_TRUE(IPAddr::Parse("10.1.2.3", v4));
    ASSERT_TRUE(IPAddr::Parse("2001:db8::567:89ab", v6));
    EXPECT_EQ(v4.ReverseName(), "3.2.1.10.in-addr.arpa");
    EXPECT_EQ(v6.ReverseName(),
              "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
    EXPECT_EQ(v4.IPv4Value(), 0x0a010203u);
    EXPECT_TRUE(IPAddr::FromIPv4(0x7f000002).IsLoopback());
    EXPECT_TRUE(IPAddr::AnyIPv6().IsAny());
    EXPECT_FALSE(v6.IsLoopback());
    EXPECT_TRUE(v4.Matches(IPAddr::kIPv4Only));
    EXPECT_FALSE(v4.Matches(IPAddr::kIPv6Only));
    EXPECT_FALSE(IPAddr().Matches(IPAddr::kAnyVersion));
}

// The network part may carry host bits, which Match ignores, and an entry without a slash matches
// one host only. /0 matches its whole family but never crosses families, not even to an
// IPv4-mapped IPv6 address. In the /33 row, the third group 8000 sets bit 33, which the network
// 2001:db8:: has clear, so the address falls outside.
TEST(IPMaskTest, ParseAndMatch) {
    struct Case {
        std::string_view mask;
        std::string_view address;
        bool match;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.9.9.9/8", "10.1.2.3", true},  // host bits of the entry are ignored
        {"10.0.0.0/255.0.0.0", "10.200.0.1", true},
        {"192.168.1.0/25", "192.168.1.127", true},
        {"192.168.1.0/25", "192.168.1.128", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},  // never across families
        {"10.0.0.0/8", "::ffff:10.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
    };
    for (const Case& c : cases) {
        IPMask m;
        IPAddr a;
        ASSERT_TRUE(IPMask::Parse(c.mask, m)) << c.mask;
        ASSERT_TRUE(IPAddr::Parse(c.address, a)) << c.address;
        EXPECT_EQ(m.Match(a), c.match) << c.mask << " " << c.address;
    }
    IPMask m;
    // Refused: prefixes beyond 32 or 128, an empty prefix, a non-contiguous dotted mask, a host
    // name and trailing junk.
    for (std::string_view bad :
         {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/255.0.255.0", "::/129", "host/8", "10.0.0.0/8x"})
        EXPECT_FALSE(IPMask::Parse(bad, m)) << bad;
    ASSERT_TRUE(IPMask::Parse("10.9.9.9/255.255.0.0", m));
    EXPECT_EQ(m.ToString(), "10.9.0.0/16");
}

}  // namespace
}  // namespace vorn
