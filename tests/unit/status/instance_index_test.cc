/*
 * Checks the functions that turn names and addresses into OID instance indices. Text becomes its
 * length followed by its byte values, and a bare IPv4 address becomes its four numbers. A typed
 * address adds a family code and a length, and a node index is its address followed by its port.
 * GetHostAndPort splits node names, and NodeDisplayName shows the loopback address as localhost.
 */
#include "status/instance_index.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(InstanceIndexTest, TextualNamesAreLengthThenBytes) {
    EXPECT_EQ(GetTextualOidName("ab"), "2.97.98");
    // Empty text is only its length, 0.
    EXPECT_EQ(GetTextualOidName(""), "0");
    // Bytes above 127 are written unsigned.
    EXPECT_EQ(GetTextualOidName("\xc3\xa9"), "2.195.169");
}

TEST(InstanceIndexTest, AddressIndices) {
    std::string index;
    EXPECT_TRUE(GetIPv4OidName("10.1.2.3", index));
    EXPECT_EQ(index, "10.1.2.3");
    EXPECT_TRUE(GetIPv4OidName("LocalHost", index));
    // The name localhost is accepted in any letter case and mapped to the loopback address.
    EXPECT_EQ(index, "127.0.0.1");
    EXPECT_FALSE(GetIPv4OidName("::1", index));
    EXPECT_FALSE(GetIPv4OidName("www.example.com", index));

    IPAddr v4, v6;
    ASSERT_TRUE(IPAddr::Parse("192.168.0.1", v4));
    ASSERT_TRUE(IPAddr::Parse("::1", v6));
    // In the typed form, IPv4 is prefixed by 1 and length 4 and IPv6 by 2 and length 16, followed
    // by the address bytes.
    EXPECT_EQ(GetIPOidName(v4), "1.4.192.168.0.1");
    EXPECT_EQ(GetIPOidName(v6), "2.16.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1");
}

TEST(InstanceIndexTest, NodeNames) {
    struct Case {
        const char* node;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // A port must be digits with a value up to 65535, and an IPv6 host needs brackets with the
    // port after the closing one.
    const Case cases[] = {
        {"localhost:80", true, "localhost", 80},
        {"10.0.0.1:8080", true, "10.0.0.1", 8080},
        {"[::1]:80", true, "::1", 80},
        {"web.example.com:443", true, "web.example.com", 443},
        {"10.0.0.1", false, "", 0},
        {"10.0.0.1:", false, "", 0},
        {"10.0.0.1:65536", false, "", 0},
        {"10.0.0.1:8x", false, "", 0},
        {"::1:80", false, "", 0},
        {"[::1:80", false, "", 0},
        {"[::1]80", false, "", 0},
        {":80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(GetHostAndPort(c.node, host, port), c.ok) << c.node;
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.node;
        EXPECT_EQ(port, c.port) << c.node;
    }
}

TEST(InstanceIndexTest, NodeIndicesAndDisplayNames) {
    std::string index;
    // false gives the bare IPv4 form and true gives the typed form, and the port always comes
    // last.
    EXPECT_TRUE(GetIPAndPortOidName("localhost", 80, false, index));
    EXPECT_EQ(index, "127.0.0.1.80");
    EXPECT_TRUE(GetIPAndPortOidName("localhost", 80, true, index));
    EXPECT_EQ(index, "1.4.127.0.0.1.80");
    EXPECT_TRUE(GetIPAndPortOidName("::1", 80, true, index));
    EXPECT_EQ(index, "2.16.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.80");
    // An IPv6 node has no row in an IPv4 table; a name needs a look-up.
    EXPECT_FALSE(GetIPAndPortOidName("::1", 80, false, index));
    EXPECT_FALSE(GetIPAndPortOidName("web.example.com", 80, true, index));

    EXPECT_EQ(NodeDisplayName("127.0.0.1:80"), "localhost:80");
    EXPECT_EQ(NodeDisplayName("127.0.0.10:80"), "127.0.0.10:80");
    EXPECT_EQ(NodeDisplayName("10.0.0.1:80"), "10.0.0.1:80");
}

}  // namespace
}  // namespace vorn
