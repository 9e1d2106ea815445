// Virtual servers on disk: the one "address" list against the three
// listening properties, and key pair file names against references to key
// pairs, through a real virtual server object.
#include "storage/transform_virtual_server.h"

#include <gtest/gtest.h>

#include "foundation/queue.h"
#include "schema/resource_virtual_server.h"
#include "storage/key_value_transforms.h"
#include "support/queue_context.h"

namespace vorn {
namespace {

using VS = ResourceVirtualServer;

// What the REST layout holds, in comparable form.
struct Seen {
    // The defaults are chosen so that a case written as {} means listening on every address with
    // nothing else set.
    bool any = true;
    std::vector<std::string> traffic_ips, hosts;
    std::string default_pair;
    std::vector<std::string> alt_pairs;
    std::vector<std::string> sites;  // "host|certificate|alt, alt"

    // The defaulted comparison compares every member in declaration order.
    bool operator==(const Seen&) const = default;
};

// gtest uses this to print failure messages. Each list is bracketed, and each element is wrapped
// in <> so empty strings and embedded spaces stay visible.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    auto list = [&os](const std::vector<std::string>& v) {
        os << "[";
        for (const std::string& e : v) os << "<" << e << ">";
        os << "] ";
    };
    os << "any=" << s.any << " tips=";
    list(s.traffic_ips);
    os << "hosts=";
    list(s.hosts);
    os << "default=" << s.default_pair << " alt=";
    list(s.alt_pairs);
    os << "sites=";
    list(s.sites);
    return os;
}

// Each host mapping row is summarised as host|certificate|alt_certificates; a missing field leaves
// nothing between its bars.
Seen Look(const Resource& vs) {
    Seen s;
    s.any = VS::GetListenOnAny(vs);
    s.traffic_ips = VS::GetListenOnTrafficIps(vs);
    s.hosts = VS::GetListenOnHosts(vs);
    s.default_pair = VS::GetServerCertDefault(vs);
    s.alt_pairs = VS::GetServerCertAltCertificates(vs);
    // With no host mapping table, sites stays empty.
    if (const TableProperty* table = VS::GetServerCertHostMapping(vs)) {
        for (const auto& row : table->GetRows()) {
            std::string text;
            for (const char* field : {"host", "certificate", "alt_certificates"}) {
                if (!text.empty()) text += '|';
                if (const ResourceProperty* value = row->GetField(field))
                    text += value->DumpToString();
            }
            s.sites.push_back(text);
        }
    }
    return s;
}

class VirtualServerTransformTest : public ::testing::Test {
  protected:
    VirtualServerTransformTest()
        : vs_("v", "/nowhere/vservers/v", nullptr, VS::GetConfigMetadataStatic()) {
        // The transform must be set before loading, so that "address" is split into the three
        // listening properties on read.
        vs_.SetTransform(TransformForType("virtual_servers"));
        vs_.SetDaemonContext(&scope_.ctx);
    }
    void Load(std::string_view text) {
        std::string error;
        ASSERT_EQ(vs_.LoadProperties(text, error), 0) << error;
    }
    std::string Written() {
        std::string text;
        vs_.GetStorageData(text);
        return text;
    }

    QueueContext scope_;
    ResourceConfig vs_;
};

// Files in the form the daemon writes: reading gives the properties,
// writing gives the same bytes back.
TEST_F(VirtualServerTransformTest, FileRoundTrips) {
    struct Case {
        const char* what;
        std::string_view file;
        Seen seen;
    };
    // In "address", "*" sets listen-on-any, "!name" names a traffic IP group, and anything else is
    // a host. The pair name drops the .private and .public suffixes, so "main.private" gives
    // "main". The order of the ssl_sites list is kept, and a site with no keys gives
    // "bare.example.com||". A site name with a space is quoted in the list and written as %20 in
    // keys.
    const Case cases[] = {
        {"every address and a traffic IP group", "address\t* !tip1\n", {true, {"tip1"}, {}}},
        {"groups and hosts without the wildcard",
         "address\t!front !back 192.0.2.1 www.example.com\n",
         {false, {"front", "back"}, {"192.0.2.1", "www.example.com"}}},
        {"listening nowhere", "address\t\n", {false, {}, {}}},
        {"default, alternative and per-host pairs",
         "address\t*\n"
         "alt_certificates\talt1 alt2\n"
         "private_key\tmain.private\n"
         "public_cert\tmain.public\n"
         "ssl_sites\t*.example.com bare.example.com \"odd host\"\n"
         "ssl_sites!*.example.com!alt_certificates\ts1alt\n"
         "ssl_sites!*.example.com!private_key\ts1.private\n"
         "ssl_sites!*.example.com!public_cert\ts1.public\n"
         "ssl_sites!odd%20host!private_key\tk2.private\n"
         "ssl_sites!odd%20host!public_cert\tk2.public\n",
         {true,
          {},
          {},
          "main",
          {"alt1", "alt2"},
          {"*.example.com|s1|s1alt", "bare.example.com||", "odd host|k2|"}}},
    };
    // The same object is reused across cases, so each load must fully replace the earlier
    // properties.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.file);
        EXPECT_EQ(Look(vs_), c.seen);
        EXPECT_EQ(Written(), c.file);
    }
}

// Files written by hand or by other programs.
TEST_F(VirtualServerTransformTest, ReadsFilesInOtherForms) {
    struct Case {
        const char* what;
        std::string_view file;
        Seen seen;
        std::string_view written;
    };
    // With no address key, the object listens on every address and "address\t*" is written. A
    // public_cert alone names the default pair, and private_key is then written for it as well. A
    // per-host key without a suffix is kept as the pair name and written back with both suffixes.
    // A bare "!" is dropped, commas separate entries, and "tip1" without "!" is a host, not a
    // traffic IP group.
    const Case cases[] = {
        {"no address: every address", "port\t443\n", {}, "address\t*\nport\t443\n"},
        {"the certificate alone names the pair; a bare name is kept",
         "public_cert\tmain.public\nssl_sites\th1\nssl_sites!h1!private_key\tplain\n",
         {true, {}, {}, "main", {}, {"h1|plain|"}},
         "address\t*\nprivate_key\tmain.private\npublic_cert\tmain.public\nssl_sites\th1\n"
         "ssl_sites!h1!private_key\tplain.private\nssl_sites!h1!public_cert\tplain.public\n"},
        {"per-host keys and table keys of unlisted hosts are dropped",
         "ssl_sites!ghost!private_key\tg.private\n"
         "server_cert_host_mapping!ghost!certificate\tg\n"
         "address\t*,tip1 \"!\"\n",
         {true, {}, {"tip1"}},
         "address\t* tip1\n"},
    };
    // Again one object serves every case, so leftovers from the previous case would show up in
    // Look or in the written text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.file);
        EXPECT_EQ(Look(vs_), c.seen);
        EXPECT_EQ(Written(), c.written);
    }
}

}  // namespace
}  // namespace vorn
