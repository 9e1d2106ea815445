// The source address a pool's node is reached from.
#include "storage/refresh_and_read_operation.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(RefreshAndReadOperationTest, LocalAddressForNodes) {
    const struct {
        const char* node;
        const char* source;
    } cases[] = {
        {"127.0.0.1:80", "127.0.0.1"},
        {"127.0.0.2:8080", "127.0.0.1"},  // the loopback route answers from .1
        {"web.example.com:80", ""},       // a name, not an address
        {"10.0.0.1", ""},                 // no port: the host is "10.0.0"
        {"[not-an-ip]:80", ""},
        {":80", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RefreshAndReadOperation::LocalAddressFor(c.node), c.source) << c.node;
}

TEST(RefreshAndReadOperationTest, BracketedIPv6Host) {
    std::string source = RefreshAndReadOperation::LocalAddressFor("[::1]:443");
    // Hosts without IPv6 on loopback have no route; with it the answer is ::1.
    EXPECT_TRUE(source.empty() || source == "::1") << source;
}

}  // namespace
}  // namespace vorn
