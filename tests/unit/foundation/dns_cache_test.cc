// The resolver's caches, time-to-live rules and system files, without any
// name server: every answer here is known at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/dns_cache.h"
#include "foundation/dns_config.h"
#include "foundation/dns_resolver.h"
#include "foundation/log.h"

namespace vorn {
namespace {

// Addresses are turned into strings, so expectations compare plain text and failures print
// readably.
std::vector<std::string> Texts(const std::vector<IPAddr>& list) {
    std::vector<std::string> out;
    for (const IPAddr& a : list) out.push_back(a.ToString());
    return out;
}

// A parse failure is reported with its text as a test failure, and the default IPAddr is returned.
IPAddr Addr(std::string_view text) {
    IPAddr a;
    EXPECT_TRUE(IPAddr::Parse(text, a)) << text;
    return a;
}

TEST(LRUcacheTest, EvictsTheLeastRecentlyUsed) {
    // There are 100 entries, each expiring at 1000, and every Find below happens at time 0, so
    // nothing expires here.
    LRUcache<std::string, int> cache(100);
    for (int i = 0; i < 100; ++i) cache.Insert("n" + std::to_string(i), i, 1000);
    ASSERT_NE(cache.Find("n0", 0), nullptr);  // n0 is now the most recent; n1 the least
    cache.Insert("n100", 100, 1000);
    EXPECT_EQ(cache.Size(), 100u);
    EXPECT_FALSE(cache.Contains("n1"));
    EXPECT_TRUE(cache.Contains("n0"));
    cache.Insert("n2", -2, 1000);  // replacing keeps the size and refreshes the entry
    // n2 was refreshed by its replacement, so n3 is now the oldest and n101 evicts it.
    cache.Insert("n101", 101, 1000);
    EXPECT_EQ(cache.Size(), 100u);
    EXPECT_FALSE(cache.Contains("n3"));
    ASSERT_NE(cache.Find("n2", 0), nullptr);
    EXPECT_EQ(*cache.Find("n2", 0), -2);
}

TEST(LRUcacheTest, EntriesLiveUntilTheirExpiry) {
    LRUcache<std::string, int> cache(4);
    cache.Insert("a", 1, 100);
    // The expiry is exclusive: at 99 the entry is found, and at 100, equal to its expiry, it is
    // gone.
    EXPECT_NE(cache.Find("a", 99), nullptr);
    EXPECT_EQ(cache.Find("a", 100), nullptr);
    EXPECT_FALSE(cache.Contains("a"));  // dropped on the way
}

TEST(DNSResolvConfTest, Parse) {
    // The expected results show the rules. The bogus and zoned servers are dropped, and only the
    // first three valid servers count. Search names are lowercased and lose their trailing dot,
    // and ';' starts a comment. The later "options ndots:99" overrides 3 and is clamped to 15.
    DNSResolvConf c = DNSResolvConf::Parse(
        "# comment\n"
        "nameserver 10.0.0.1\n"
        "nameserver   fd00::53   # trailing comment\n"
        "nameserver bogus\n"
        "nameserver fe80::1%eth0\n"  // zone suffixes are not supported
        "domain first.example\n"
        "search Corp.Example. lab.example ; comment\n"
        "options ndots:3 timeout:1 rotate edns0 attempts:9\n"
        "nameserver 10.0.0.2\n"
        "nameserver 10.0.0.3\n"  // beyond the third
        "options ndots:99\n");
    EXPECT_EQ(Texts(c.nameservers), (std::vector<std::string>{"10.0.0.1", "fd00::53", "10.0.0.2"}));
    EXPECT_EQ(c.search, (std::vector<std::string>{"corp.example", "lab.example"}));
    EXPECT_EQ(c.ndots, 15);
    EXPECT_TRUE(c.rotate);
    EXPECT_TRUE(c.edns0);

    // A domain line after a search line replaces it, and words after the domain's first are
    // ignored.
    DNSResolvConf d = DNSResolvConf::Parse("search a.example b.example\ndomain only.example x\n");
    EXPECT_EQ(d.search, (std::vector<std::string>{"only.example"}));  // the last line wins
    EXPECT_TRUE(DNSResolvConf::Parse("").nameservers.empty());
}

TEST(DNSResolvConfTest, SearchCandidates) {
    DNSResolvConf c;
    c.search = {"a.example", "b.example"};
    struct Case {
        int ndots;
        std::string_view name;
        std::vector<std::string> want;
    };
    // With fewer dots than ndots, the suffixed names come first and the bare name comes last;
    // otherwise the bare name comes first. A trailing dot makes the name absolute, so it is tried
    // alone. With ndots 0, any name counts as having enough dots.
    const Case cases[] = {
        {1, "web", {"web.a.example", "web.b.example", "web"}},
        {1, "web.lab", {"web.lab", "web.lab.a.example", "web.lab.b.example"}},
        {2, "web.lab", {"web.lab.a.example", "web.lab.b.example", "web.lab"}},
        {1, "web.", {"web"}},
        {0, "web", {"web", "web.a.example", "web.b.example"}},
    };
    for (const Case& k : cases) {
        c.ndots = k.ndots;
        EXPECT_EQ(c.SearchCandidates(k.name), k.want) << k.name << " ndots " << k.ndots;
    }
    // A suffix that would make the name too long is left out.
    std::string long_name = std::string(63, 'x') + "." + std::string(63, 'y') + "." +
                            std::string(63, 'z') + "." + std::string(60, 'w');  // 249 bytes
    c.ndots = 1;
    // The name has three dots, so it comes first; adding ".a.example" (10 bytes) would make it 259
    // bytes, beyond the 255 a DNS name may have.
    EXPECT_EQ(c.SearchCandidates(long_name), std::vector<std::string>{long_name});
}

TEST(DNSHostsFileTest, Parse) {
    DNSHostsFile h = DNSHostsFile::Parse(
        "127.0.0.1 localhost\n"
        "::1 localhost ip6-localhost # comment\n"
        "10.0.0.5\tWeb.Test web   # canonical name first\n"
        "10.0.0.6 web.test\n"
        "fd00::5 web.test\n"
        "#10.0.0.7 web.test\n"
        "10.0.0.x broken.test\n"
        "10.0.0.8\n");
    // Judging by the results, the two flags select IPv4 and IPv6. The name matches
    // case-insensitively and without its trailing dot, and addresses keep file order. The broken
    // address line gives nothing.
    EXPECT_EQ(Texts(h.Find("WEB.test.", true, true)),
              (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "fd00::5"}));
    EXPECT_EQ(Texts(h.Find("web.test", false, true)), (std::vector<std::string>{"fd00::5"}));
    EXPECT_EQ(Texts(h.Find("localhost", true, false)), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_TRUE(h.Find("broken.test", true, true).empty());
    // The first name on an address's line is returned as written, case kept; a line with no names
    // gives an empty string.
    EXPECT_EQ(h.FindName(Addr("10.0.0.5")), "Web.Test");
    EXPECT_EQ(h.FindName(Addr("::1")), "localhost");
    EXPECT_EQ(h.FindName(Addr("10.0.0.8")), "");
}

struct HostAnswers : DNSHostResponse {
    std::vector<std::vector<std::string>> got;
    // Each callback is one entry, so Ask can check that exactly one answer arrived.
    void HostResolved(std::string_view, const std::vector<IPAddr>& addresses) override {
        got.push_back(Texts(addresses));
    }
};

struct NameAnswers : DNSIPResponse {
    std::vector<std::string> got;
    void IPResolved(const IPAddr&, std::string_view name) override { got.emplace_back(name); }
};

struct CapturingLogger : Logger {
    std::vector<std::string> lines;
    void Log(int, std::string_view message, const Tags&) override { lines.emplace_back(message); }
};

// A resolver with a hosts file and a resolv.conf that names no server, on a
// clock the test moves by hand.
class DNSResolverCacheTest : public ::testing::Test {
  protected:
    // Both files and the logger must be in place before the resolver is built, because
    // construction reads the files and logs the missing name server.
    void SetUp() override {
        char tmpl[] = "/tmp/dns_cache_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        Write("hosts", "10.0.0.5 web.test\nfd00::5 web.test\n10.0.0.9 rev.test\n");
        Write("resolv.conf", "search example\n");
        SetGlobalLogger(&log_);
        // The resolver reads time through this pointer, so tests move time by assigning now_.
        Clock::SetForTest(&now_);
        DNSResolver::Settings s;
        s.hosts_file = dir_ + "/hosts";
        s.resolv_conf = dir_ + "/resolv.conf";
        resolver_ = std::make_unique<DNSResolver>(mx_.get(), &queue_, s);
    }
    void TearDown() override {
        // The resolver goes first, while the fake clock and the capturing logger are still
        // installed.
        resolver_.reset();
        Clock::SetForTest(nullptr);
        SetGlobalLogger(nullptr);
        std::string cmd = "rm -rf " + dir_;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::vector<std::string> Ask(std::string_view name,
                                 DNSHostQuery::IPType type = DNSHostQuery::kIPv4) {
        HostAnswers a;
        EXPECT_EQ(resolver_->Lookup(name, type, &a), nullptr) << name;
        EXPECT_EQ(a.got.size(), 1u) << name;
        return a.got.empty() ? std::vector<std::string>{"<none>"} : a.got[0];
    }

    TimePoint now_{1000, 0};
    std::string dir_;
    CapturingLogger log_;
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(64, Multiplexer::kPoll);
    Queue queue_;
    std::unique_ptr<DNSResolver> resolver_;
};

TEST_F(DNSResolverCacheTest, NoNameServerIsLoggedAndAnswersEmpty) {
    // resolv.conf holds only a search line, so this is the only line logged during construction.
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Could not determine nameserver address"});
    EXPECT_FALSE(resolver_->HasNameServers());
    EXPECT_TRUE(Ask("absent.test").empty());
}

TEST_F(DNSResolverCacheTest, TimeToLiveIsClamped) {
    struct Case {
        uint32_t ttl;
        int kept;  // seconds the answer lives
    };
    // A TTL below 60 seconds is raised to 60, and one above 600 is lowered to 600. For TTL 5,
    // inserted at 1000: found at 1059, gone at 1060.
    const Case cases[] = {{0, 60}, {5, 60}, {300, 300}, {86400, 600}};
    for (const Case& c : cases) {
        std::string name = "ttl" + std::to_string(c.ttl) + ".test";
        // Time is reset for each case because the previous case moved it past its own expiry.
        now_ = {1000, 0};
        resolver_->InsertHostIPv4(name, {Addr("10.1.1.1")}, c.ttl);
        now_ = {1000 + c.kept - 1, 0};
        EXPECT_EQ(Ask(name), std::vector<std::string>{"10.1.1.1"}) << c.ttl;
        now_ = {1000 + c.kept, 0};
        EXPECT_TRUE(Ask(name).empty()) << c.ttl;
    }
}

TEST_F(DNSResolverCacheTest, HundredAndFirstNameEvictsTheLeastRecentlyUsed) {
    // The resolver's name cache holds 100 entries, as in the LRUcache test above.
    for (int i = 0; i < 100; ++i)
        resolver_->InsertHostIPv4("n" + std::to_string(i) + ".test", {Addr("10.2.0.1")}, 300);
    EXPECT_EQ(Ask("n0.test").size(), 1u);  // used: n1 becomes the oldest
    resolver_->InsertHostIPv4("n100.test", {Addr("10.2.0.2")}, 300);
    EXPECT_TRUE(Ask("n1.test").empty());
    EXPECT_EQ(Ask("n0.test").size(), 1u);
    EXPECT_EQ(Ask("n100.test").size(), 1u);
}

TEST_F(DNSResolverCacheTest, AnswersKnownAtOnce) {
    struct Case {
        std::string_view name;
        DNSHostQuery::IPType type;
        std::vector<std::string> want;
    };
    // Literal addresses answer themselves only for a matching family. Invalid and empty names
    // still get one, empty, callback.
    const Case cases[] = {
        {"web.test", DNSHostQuery::kIPv4, {"10.0.0.5"}},
        {"WEB.test.", DNSHostQuery::kBoth, {"10.0.0.5", "fd00::5"}},
        {"web.test", DNSHostQuery::kIPv6, {"fd00::5"}},
        {"rev.test", DNSHostQuery::kIPv6, {}},  // no IPv6 line, no server to ask
        {"192.0.2.7", DNSHostQuery::kIPv4, {"192.0.2.7"}},
        {"192.0.2.7", DNSHostQuery::kIPv6, {}},
        {"2001:db8::7", DNSHostQuery::kBoth, {"2001:db8::7"}},
        {"bad..name", DNSHostQuery::kBoth, {}},
        {"", DNSHostQuery::kBoth, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.name, c.type), c.want) << c.name;

    NameAnswers names;
    // Reverse lookups are answered from the hosts file at once; an unlisted address gets an empty
    // name.
    EXPECT_EQ(resolver_->Lookup(Addr("10.0.0.9"), &names), nullptr);
    EXPECT_EQ(resolver_->Lookup(Addr("10.0.0.10"), &names), nullptr);
    EXPECT_EQ(names.got, (std::vector<std::string>{"rev.test", ""}));
}

TEST_F(DNSResolverCacheTest, BothVersionsComeFromTheCacheOnlyWhenBothAreThere) {
    resolver_->InsertHostIPv4("dual.test", {Addr("10.3.0.1")}, 300);
    // With both families asked for, the cache serves only when both are cached; a cached negative
    // IPv6 answer counts.
    EXPECT_TRUE(Ask("dual.test", DNSHostQuery::kBoth).empty());  // IPv6 unknown: no server
    resolver_->InsertHostIPv6("dual.test", {}, 300);             // a negative answer
    EXPECT_EQ(Ask("dual.test", DNSHostQuery::kBoth), std::vector<std::string>{"10.3.0.1"});
    EXPECT_TRUE(Ask("dual.test", DNSHostQuery::kIPv6).empty());
}

TEST_F(DNSResolverCacheTest, HostsExpiringSoonAndClearCache) {
    // Inserted at 1000: soon.test's IPv4 answer expires at 1060 and its IPv6 answer at 1061.
    resolver_->InsertHostIPv4("soon.test", {Addr("10.4.0.1")}, 60);
    resolver_->InsertHostIPv6("soon.test", {Addr("fd00::1")}, 61);
    resolver_->InsertHostIPv4("later.test", {Addr("10.4.0.2")}, 600);
    resolver_->InsertHostIPv4("none.test", {}, 60);  // negative answers are not renewed
    std::vector<std::string> names;
    now_ = {1057, 0};
    // At 1057 the two-second window reaches only 1059, short of 1060; at 1058 it reaches 1060.
    resolver_->GetHostsExpiringIn(2, names);
    EXPECT_TRUE(names.empty());
    now_ = {1058, 0};
    resolver_->GetHostsExpiringIn(2, names);
    EXPECT_EQ(names, std::vector<std::string>{"soon.test"});
    // Cleared so that each check sees only that call's names.
    names.clear();
    now_ = {1060, 0};  // the IPv4 answer has expired, the IPv6 one not yet
    resolver_->GetHostsExpiringIn(2, names);
    EXPECT_EQ(names, std::vector<std::string>{"soon.test"});

    resolver_->ClearCache();
    names.clear();
    resolver_->GetHostsExpiringIn(1000, names);
    EXPECT_TRUE(names.empty());
    // later.test came only from the cache, so after ClearCache it is unknown, and with no server
    // the answer is empty.
    EXPECT_TRUE(Ask("later.test").empty());
}

TEST_F(DNSResolverCacheTest, EditedHostsFileIsReadAgain) {
    EXPECT_TRUE(Ask("new.test").empty());
    Write("hosts", "10.5.0.1 new.test\n");
    // The file was read at 1000 by the first Ask, and a rewrite within the same second is not seen
    // until 1001.
    EXPECT_TRUE(Ask("new.test").empty());  // looked at no more than once a second
    now_ = {1001, 0};
    EXPECT_EQ(Ask("new.test"), std::vector<std::string>{"10.5.0.1"});
}

}  // namespace
}  // namespace vorn
