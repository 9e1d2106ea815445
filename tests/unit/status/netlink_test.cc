// Netlink route replies built byte by byte, as the kernel would send them,
// fed to the reply parser and the debugging printer.
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

#include <string>
#include <vector>

#include "status/host_network_config.h"
#include "status/netlink_message_parser.h"

namespace vorn {
namespace {

// A run of netlink messages under construction.
class Messages {
  public:
    // Starts a message with its fixed part.
    template <typename Body>
    Messages& Begin(uint16_t type, uint16_t flags, const Body& body) {
        // Remembers where this message starts so that End() can write its length there. nlmsg_len
        // stays 0 until End() runs.
        start_ = bytes_.size();
        nlmsghdr header{};
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
        // A fixed sequence number, which the Describe test looks for in the output.
        header.nlmsg_seq = 7;
        Append(&header, sizeof header);
        Append(&body, sizeof body);
        // Bodies are padded to the 4-byte netlink alignment, so the attributes that follow start
        // aligned.
        Pad();
        return *this;
    }
    Messages& Attribute(uint16_t type, const void* data, size_t size) {
        rtattr a{};
        a.rta_type = type;
        // rta_len counts the header and data but not the padding added after them.
        a.rta_len = uint16_t(RTA_LENGTH(size));
        Append(&a, sizeof a);
        Append(data, size);
        Pad();
        // Each attribute updates the message length, so a chain of calls leaves it correct without
        // a separate End().
        return End();
    }
    Messages& Text(uint16_t type, const std::string& text) {
        // The size includes the terminating NUL.
        return Attribute(type, text.c_str(), text.size() + 1);
    }
    Messages& Done() {
        // The body is a 4-byte int, so the done message is 16 header bytes plus 4, which gives the
        // len=20 that Describe prints.
        Begin(NLMSG_DONE, NLM_F_MULTI, int(0));
        return End();
    }
    // Sets the length of the message being built.
    Messages& End() {
        uint32_t length = uint32_t(bytes_.size() - start_);
        // nlmsg_len is the header's first field, so the length goes into the message's first four
        // bytes.
        memcpy(bytes_.data() + start_, &length, sizeof length);
        return *this;
    }
    std::vector<char>& bytes() { return bytes_; }

  private:
    void Append(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    // NLMSG_ALIGN rounds up to a multiple of 4, and resize fills the gap with zeros.
    void Pad() { bytes_.resize(NLMSG_ALIGN(bytes_.size())); }

    std::vector<char> bytes_;
    size_t start_ = 0;
};

ifinfomsg Link(int index, unsigned flags) {
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_flags = flags;
    return info;
}

ifaddrmsg Addr(int index, int family, unsigned prefix, unsigned flags) {
    ifaddrmsg info{};
    info.ifa_index = uint32_t(index);
    info.ifa_family = uint8_t(family);
    info.ifa_prefixlen = uint8_t(prefix);
    info.ifa_flags = uint8_t(flags);
    return info;
}

// Two links (loopback and an Ethernet card), their addresses, the end.
Messages HostReply() {
    const unsigned char mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    const unsigned char v4[4] = {192, 168, 1, 10};
    // Zero after the first two bytes, with the last byte set to 1, which gives fe80::1.
    unsigned char v6[16] = {0xfe, 0x80};
    v6[15] = 1;
    const unsigned char lo4[4] = {127, 0, 0, 1};
    uint32_t mtu = 1500;
    Messages m;
    m.Begin(RTM_NEWLINK, NLM_F_MULTI, Link(1, IFF_UP | IFF_LOOPBACK | IFF_RUNNING))
        .Text(IFLA_IFNAME, "lo");
    m.Begin(RTM_NEWLINK, NLM_F_MULTI, Link(2, IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST))
        .Text(IFLA_IFNAME, "eth0")
        .Attribute(IFLA_ADDRESS, mac, sizeof mac)
        .Attribute(IFLA_MTU, &mtu, sizeof mtu);
    // The loopback address arrives as IFA_LOCAL and the others as IFA_ADDRESS, and the test
    // expects both kinds to be read.
    m.Begin(RTM_NEWADDR, NLM_F_MULTI, Addr(1, AF_INET, 8, IFA_F_PERMANENT))
        .Attribute(IFA_LOCAL, lo4, 4);
    m.Begin(RTM_NEWADDR, NLM_F_MULTI, Addr(2, AF_INET, 24, 0)).Attribute(IFA_ADDRESS, v4, 4);
    m.Begin(RTM_NEWADDR, NLM_F_MULTI, Addr(2, AF_INET6, 64, IFA_F_TENTATIVE | IFA_F_PERMANENT))
        .Attribute(IFA_ADDRESS, v6, 16);
    // An address of an interface nobody reported is dropped.
    m.Begin(RTM_NEWADDR, NLM_F_MULTI, Addr(9, AF_INET, 24, 0)).Attribute(IFA_ADDRESS, v4, 4);
    return m.Done();
}

TEST(NetlinkTest, ReplyFillsTheHostConfiguration) {
    Messages m = HostReply();
    HostNetworkConfig config;
    bool done = false;
    std::string error;
    // done is expected to be set because the reply ends with an NLMSG_DONE message.
    ASSERT_EQ(NetworkStatusApi::ParseReply(m.bytes().data(), m.bytes().size(), config, done, error),
              0)
        << error;
    EXPECT_TRUE(done);
    // There are two interfaces, in reply order, and the address for index 9 is attached to
    // neither.
    ASSERT_EQ(config.interfaces.size(), 2u);
    const auto& lo = config.interfaces[0];
    EXPECT_EQ(lo.name, "lo");
    ASSERT_EQ(lo.addresses.size(), 1u);
    EXPECT_EQ(lo.addresses[0].address.ToString(), "127.0.0.1");
    // ByIndex looks up an interface by its netlink index, which is 2 for eth0 here.
    const auto& eth = *config.ByIndex(2);
    EXPECT_EQ(eth.name, "eth0");
    EXPECT_EQ(eth.hw_address, "52:54:00:12:34:56");
    EXPECT_EQ(eth.mtu, 1500u);
    ASSERT_EQ(eth.addresses.size(), 2u);
    EXPECT_EQ(eth.addresses[0].address.ToString(), "192.168.1.10");
    EXPECT_EQ(eth.addresses[0].prefix_length, 24u);
    EXPECT_EQ(eth.addresses[1].address.ToString(), "fe80::1");
    EXPECT_EQ(eth.addresses[1].flags, unsigned(IFA_F_TENTATIVE | IFA_F_PERMANENT));
}

TEST(NetlinkTest, DescribeNamesMessagesAndFlags) {
    Messages m = HostReply();
    std::string text = NetlinkMessageParser::Describe(m.bytes().data(), m.bytes().size());
    // Link flags print in upper case and address flags in lower case, each followed by a comma.
    EXPECT_NE(text.find("new_link len="), std::string::npos) << text;
    EXPECT_NE(text.find("flags=UP,BROADCAST,RUNNING,MULTICAST, name=eth0 mtu=1500"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("new_addr"), std::string::npos) << text;
    EXPECT_NE(text.find("flags=tentative,permanent, address=fe80::1"), std::string::npos) << text;
    EXPECT_NE(text.find("flags=MULTI, seq=7"), std::string::npos) << text;
    // The last message is the done record: 16 header bytes plus its 4-byte body.
    EXPECT_EQ(text.substr(text.rfind("done")), "done len=20 flags=MULTI, seq=7\n");
    EXPECT_EQ(NetlinkMessageParser::MessageTypeName(RTM_GETADDR), "get_addr");
    // Unknown types print as their number.
    EXPECT_EQ(NetlinkMessageParser::MessageTypeName(999), "type 999");
}

TEST(NetlinkTest, DamagedRepliesNeverReadPastTheirEnd) {
    Messages whole = HostReply();
    const std::vector<char>& bytes = whole.bytes();
    // Every cut of the reply, and a reply whose attribute claims more than
    // its message holds.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        std::vector<char> part(bytes.begin(), bytes.begin() + long(cut));
        HostNetworkConfig config;
        bool done = false;
        std::string error;
        NetworkStatusApi::ParseReply(part.data(), part.size(), config, done, error);
        NetlinkMessageParser::Describe(part.data(), part.size());
    }
    Messages bad;
    bad.Begin(RTM_NEWLINK, 0, Link(3, IFF_UP)).Text(IFLA_IFNAME, "eth9");
    uint16_t huge = 0xfff0;
    // NLMSG_LENGTH(sizeof(ifinfomsg)) is the offset of the first attribute, and rta_len is that
    // attribute's first field. 0xfff0 claims far more bytes than the message holds.
    memcpy(bad.bytes().data() + NLMSG_LENGTH(sizeof(ifinfomsg)), &huge, sizeof huge);
    HostNetworkConfig config;
    bool done = false;
    std::string error;
    EXPECT_EQ(
        NetworkStatusApi::ParseReply(bad.bytes().data(), bad.bytes().size(), config, done, error),
        0);
    ASSERT_EQ(config.interfaces.size(), 1u);
    EXPECT_EQ(config.interfaces[0].name, "");
}

TEST(NetlinkTest, KernelErrorsAreReported) {
    Messages m;
    nlmsgerr err{};
    err.error = -EPERM;
    // An error message has no attributes, so End() must be called to set its length.
    m.Begin(NLMSG_ERROR, 0, err).End();
    HostNetworkConfig config;
    bool done = false;
    std::string error;
    EXPECT_EQ(NetworkStatusApi::ParseReply(m.bytes().data(), m.bytes().size(), config, done, error),
              -1);
    // The error text carries the description of EPERM.
    EXPECT_NE(error.find("not permitted"), std::string::npos) << error;
}

TEST(NetlinkTest, PopulateReadsThisHost) {
    HostNetworkConfig config;
    std::string error;
    // Reads the real host's network configuration, so it relies on the machine running the test
    // having a loopback interface.
    ASSERT_EQ(NetworkStatusApi::Populate(config, error), 0) << error;
    HostNetworkConfig::Interface* lo = nullptr;
    for (auto& i : config.interfaces)
        if (i.flags & IFF_LOOPBACK) lo = &i;
    ASSERT_NE(lo, nullptr);
    EXPECT_FALSE(lo->name.empty());
}

}  // namespace
}  // namespace vorn
