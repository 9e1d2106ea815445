// The resolver on the loop, against name servers on loopback: small fake
// servers in this process that answer (or misbehave) as each test needs, and
// a real dnsmasq for the end-to-end path through the futures.
#include "foundation/dns_resolver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/dns.h"
#include "foundation/log.h"

namespace vorn {
namespace {

// Turns addresses into their text forms, keeping their order, so that a whole answer can be
// compared with a list of strings in one EXPECT_EQ.
std::vector<std::string> Texts(const std::vector<IPAddr>& list) {
    std::vector<std::string> out;
    for (const IPAddr& a : list) out.push_back(a.ToString());
    return out;
}

// A parse failure marks the test as failed but still returns the default IPAddr, so the test runs
// on and shows its later mismatches too.
IPAddr Addr(std::string_view text) {
    IPAddr a;
    EXPECT_TRUE(IPAddr::Parse(text, a)) << text;
    return a;
}

DNSRecord A(std::string name, std::string_view address, uint32_t ttl = 300) {
    DNSRecord r;
    r.name = std::move(name);
    r.type = address.find(':') == std::string_view::npos ? kDNSTypeA : kDNSTypeAAAA;
    r.ttl = ttl;
    r.address = Addr(address);
    return r;
}

// A record that names a target instead of holding an address; the tests use it for CNAME and PTR
// records.
DNSRecord Alias(std::string name, uint16_t type, std::string target, uint32_t ttl = 300) {
    DNSRecord r;
    r.name = std::move(name);
    r.type = type;
    r.ttl = ttl;
    r.target = std::move(target);
    return r;
}

// A name server on one loopback address: records every query and hands it
// to the test's handler, which may answer any number of times or not at all.
class FakeServer {
  public:
    using Handler = std::function<void(FakeServer&, const DNSMessage&)>;

    // Port 0 picks a free port; later servers share it on other addresses.
    FakeServer(const char* address, uint16_t port) {
        // The socket is non-blocking, so recvfrom in Poll fails with nothing waiting, which ends
        // its draining loop instead of stalling the test.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        address_ = Addr(address);
        address_.set_port(port);
        sockaddr_storage sa;
        socklen_t len = address_.ToSockaddr(sa);
        // A failed bind is kept in bound_ instead of stopping the constructor, so each test checks
        // bound() itself.
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0;
        len = sizeof sa;
        // Reads back the port the kernel chose when port 0 was asked for, so port() gives the real
        // one. Other servers then pass main_->port() to bind that same port on their own loopback
        // address.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        address_.SetFromSockaddr(reinterpret_cast<sockaddr*>(&sa), len);
    }
    ~FakeServer() { ::close(fd_); }

    bool bound() const { return bound_; }
    uint16_t port() const { return address_.port(); }

    // Drains every datagram waiting on the socket. A datagram that fails to decode, or that does
    // not hold exactly one question, is dropped without being recorded.
    void Poll() {
        uint8_t buf[4096];
        for (;;) {
            sockaddr_storage from;
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            DNSMessage q;
            std::string err;
            if (q.Decode(buf, size_t(n), err) != 0 || q.questions.size() != 1) continue;
            // The sender of each query is kept, so Send and SendRaw always reply to whoever asked
            // last.
            client_.SetFromSockaddr(reinterpret_cast<sockaddr*>(&from), len);
            // The query is recorded before the handler runs, so a server with no handler still
            // shows each query it got, e.g. "web.test/1" for an A question.
            queries.push_back(q.questions[0].name + "/" + std::to_string(q.questions[0].type));
            if (handler) handler(*this, q);
        }
    }

    // A reply to the query with those answers; recursion available.
    static DNSMessage ReplyTo(const DNSMessage& q, uint8_t rcode, std::vector<DNSRecord> answers) {
        // The id and the questions are copied from the query. The forgery test shows the resolver
        // ignores replies where either of them differs.
        DNSMessage r;
        r.id = q.id;
        r.response = true;
        r.recursion_available = true;
        r.rcode = rcode;
        r.questions = q.questions;
        r.answers = std::move(answers);
        return r;
    }
    void Send(const DNSMessage& m) {
        std::string wire, err;
        // On an encoding failure, ASSERT_EQ returns from Send only, so nothing goes on the wire
        // and the test goes on.
        ASSERT_EQ(m.Encode(wire, err), 0) << err;
        SendRaw(wire);
    }
    void SendRaw(const std::string& bytes) { SendRawTo(client_, bytes); }
    void SendRawTo(const IPAddr& to, const std::string& bytes) {
        sockaddr_storage sa;
        socklen_t len = to.ToSockaddr(sa);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), len);
    }
    // Where the last query came from.
    const IPAddr& client() const { return client_; }

    std::vector<std::string> queries;  // "name/type"
    // Left empty, the server records its queries but never answers, which is how the silent and
    // time-out tests get their server.
    Handler handler;

  private:
    int fd_ = -1;
    bool bound_ = false;
    IPAddr address_;
    IPAddr client_;
};

// Answers from a table of records, following CNAMEs within it; a name the
// table does not hold is NXDOMAIN, a held name without that type an empty
// answer.
FakeServer::Handler Table(std::vector<DNSRecord> records) {
    // The records are captured by value, so the handler outlives the vector it was built from.
    // Each hop scans for the current name, keeps records of the asked type, and on a CNAME keeps
    // the alias, moves to its target and rescans. For example, box.b.test/1 gives the CNAME to
    // real.b.test and then real.b.test's A record.
    return [records](FakeServer& s, const DNSMessage& q) {
        std::vector<DNSRecord> answers;
        std::string name = q.questions[0].name;
        // Set when any hop's name is in the table, so a chain that ends on an unknown target still
        // answers NOERROR, not NXDOMAIN.
        bool exists = false;
        for (int hop = 0; hop < 8; ++hop) {
            bool alias = false;
            for (const DNSRecord& r : records) {
                if (!DNSNameEqual(r.name, name)) continue;
                exists = true;
                if (r.type == q.questions[0].type) answers.push_back(r);
                if (r.type == kDNSTypeCNAME) {
                    answers.push_back(r);
                    name = r.target;
                    alias = true;
                    break;
                }
            }
            // The walk stops at the first hop with no CNAME. The limit of 8 hops ends a loop of
            // aliases.
            if (!alias) break;
        }
        s.Send(FakeServer::ReplyTo(q, exists ? kDNSNoError : kDNSNXDomain, answers));
    };
}

// Every answer is appended; the tests expect exactly one per look-up and check for extra calls.
struct HostAnswers : DNSHostResponse {
    std::vector<std::vector<std::string>> got;
    void HostResolved(std::string_view, const std::vector<IPAddr>& addresses) override {
        got.push_back(Texts(addresses));
    }
};

// Runs a function of the test inside the response.
struct HostHook : DNSHostResponse {
    std::function<void(const std::vector<IPAddr>&)> hook;
    void HostResolved(std::string_view, const std::vector<IPAddr>& addresses) override {
        // The hook must be set before the response can be called.
        hook(addresses);
    }
};

struct NameAnswers : DNSIPResponse {
    std::vector<std::string> got;
    // Keeps each name a reverse look-up gave back, which is the empty string when none was found.
    void IPResolved(const IPAddr&, std::string_view name) override { got.emplace_back(name); }
};

struct QuietLogger : Logger {
    std::vector<std::string> lines;
    // Keeps log lines in memory, so the resolver's logging does not reach the test output.
    void Log(int, std::string_view message, const Tags&) override { lines.emplace_back(message); }
};

class DNSResolverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetGlobalLogger(&log_);
        char tmpl[] = "/tmp/dns_resolver_testXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755);  // dnsmasq may read its files as another user
        // The main server is bound first, on a port the kernel picks. Every other fake server and
        // the resolver's port setting reuse that port.
        main_ = std::make_unique<FakeServer>("127.0.0.2", 0);
        ASSERT_TRUE(main_->bound());
    }
    void TearDown() override {
        // Destroys the resolver first, while the global logger is still set and before the
        // directory that holds its resolv.conf and hosts files is removed. The resolver_ member is
        // declared before counters_, so it would otherwise outlive the counters it was given.
        resolver_.reset();
        SetGlobalLogger(nullptr);
        std::string cmd = "rm -rf " + dir_;
        // Removes the whole temporary directory through the shell, including any dnsmasq logs
        // written there.
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void Write(const std::string& name, const std::string& text) {
        // Each call replaces the whole file.
        std::ofstream(dir_ + "/" + name) << text;
    }
    // A resolver whose resolv.conf holds that text; look-ups time out after
    // one second, with a retransmission every quarter.
    void MakeResolver(const std::string& resolv_conf, const std::string& hosts = "",
                      int min_ttl = 60) {
        Write("resolv.conf", resolv_conf);
        Write("hosts", hosts);
        DNSResolver::Settings s;
        s.resolv_conf = dir_ + "/resolv.conf";
        s.hosts_file = dir_ + "/hosts";
        // All fake servers share this one port, so only the nameserver addresses in resolv.conf
        // tell them apart.
        s.port = main_->port();
        s.query_timeout_ms = 1000;
        s.min_ttl = min_ttl;
        resolver_ = std::make_unique<DNSResolver>(mx_.get(), &queue_, s);
        // Counters such as failures are read by the tests afterwards.
        resolver_->Instrument(&counters_);
    }
    // Runs the loop's steps until done() or about three seconds pass.
    template <typename F>
    void RunUntil(F done, std::vector<FakeServer*> servers = {}) {
        servers.push_back(main_.get());
        // About 300 steps with a wait of up to 10 ms each, so roughly three seconds. In each step
        // the fake servers answer first, then the multiplexer passes their replies to the
        // resolver, then the queue runs the work that was put off.
        for (int i = 0; i < 300 && !done(); ++i) {
            for (FakeServer* s : servers) s->Poll();
            mx_->Poll(0, 10);
            queue_.Process();
        }
        // A last poll records queries sent during the final step.
        for (FakeServer* s : servers) s->Poll();
    }
    std::vector<std::string> Resolve(std::string_view name,
                                     DNSHostQuery::IPType type = DNSHostQuery::kIPv4,
                                     std::vector<FakeServer*> servers = {}) {
        HostAnswers a;
        resolver_->Lookup(name, type, &a);
        // The loop ends as soon as the one answer arrives. A look-up that never answers gives "<no
        // answer>", which cannot match any expected list.
        RunUntil([&] { return !a.got.empty(); }, servers);
        EXPECT_EQ(a.got.size(), 1u) << name;
        return a.got.empty() ? std::vector<std::string>{"<no answer>"} : a.got[0];
    }
    // True when the name is answered at once, without the loop.
    bool Cached(std::string_view name, DNSHostQuery::IPType type = DNSHostQuery::kIPv4) {
        HostAnswers a;
        // Lookup returns null only when it has already answered. A pending query is aborted, so it
        // cannot call back into the local HostAnswers once it is gone.
        DNSHostQuery* q = resolver_->Lookup(name, type, &a);
        if (q) q->Abort();
        return q == nullptr && a.got.size() == 1;
    }

    QuietLogger log_;
    std::string dir_;
    // Uses the poll backend. mx_ and queue_ are declared before resolver_, so they are destroyed
    // after it.
    std::unique_ptr<Multiplexer> mx_ = Multiplexer::Create(1024, Multiplexer::kPoll);
    Queue queue_;
    std::unique_ptr<FakeServer> main_;  // 127.0.0.2
    std::unique_ptr<DNSResolver> resolver_;
    DNSCounters counters_;
};

TEST_F(DNSResolverTest, ForgedAndMismatchedAnswersAreIgnored) {
    MakeResolver("nameserver 127.0.0.2\n");
    // Port 0 gives this server a port of its own on the main server's address.
    FakeServer stranger("127.0.0.2", 0);  // same address, other port
    main_->handler = [&](FakeServer& s, const DNSMessage& q) {
        DNSMessage wrong_id = FakeServer::ReplyTo(q, 0, {A("web.test", "10.6.6.1")});
        // The uint16_t cast wraps, so an id of 65535 becomes 0 and still differs.
        wrong_id.id = uint16_t(q.id + 1);
        s.Send(wrong_id);
        DNSMessage other_name = FakeServer::ReplyTo(q, 0, {A("evil.test", "10.6.6.2")});
        other_name.questions[0].name = "evil.test";
        s.Send(other_name);
        DNSMessage other_type = FakeServer::ReplyTo(q, 0, {A("web.test", "fd00::6")});
        other_type.questions[0].type = kDNSTypeAAAA;
        s.Send(other_type);
        DNSMessage not_a_response = FakeServer::ReplyTo(q, 0, {A("web.test", "10.6.6.4")});
        not_a_response.response = false;
        s.Send(not_a_response);
        // Bytes that do not decode as a DNS message.
        s.SendRaw("\x01\x02garbage");
        // Right id and question, but from another port of the server's host.
        std::string forged, err;
        FakeServer::ReplyTo(q, 0, {A("web.test", "10.6.6.5")}).Encode(forged, err);
        stranger.SendRawTo(s.client(), forged);
        // Only this last reply matches in id, question, type, response flag, address and port.
        s.Send(FakeServer::ReplyTo(q, 0, {A("web.test", "10.9.9.9")}));
    };
    EXPECT_EQ(Resolve("web.test"), std::vector<std::string>{"10.9.9.9"});
    // A single query shows that none of the bad replies ended the look-up early or set off a
    // retransmission before the real answer came.
    EXPECT_EQ(main_->queries, std::vector<std::string>{"web.test/1"});
}

TEST_F(DNSResolverTest, FailsOverAtOnceOnRefusalAndServerFailure) {
    // Nothing listens on 127.0.0.4 (the kernel refuses); 127.0.0.3 fails.
    FakeServer failing("127.0.0.3", main_->port());
    ASSERT_TRUE(failing.bound());
    failing.handler = [](FakeServer& s, const DNSMessage& q) {
        s.Send(FakeServer::ReplyTo(q, kDNSServFail, {}));
    };
    main_->handler = Table({A("web.test", "10.1.1.1")});
    // The order matters: the refused address comes first, then the failing server, and the working
    // one last.
    MakeResolver("nameserver 127.0.0.4\nnameserver 127.0.0.3\nnameserver 127.0.0.2\n");
    EXPECT_EQ(Resolve("web.test", DNSHostQuery::kIPv4, {&failing}),
              std::vector<std::string>{"10.1.1.1"});
    // Each bad server gets exactly one query, so the resolver moves on without asking it again.
    EXPECT_EQ(failing.queries, std::vector<std::string>{"web.test/1"});
    EXPECT_EQ(main_->queries, std::vector<std::string>{"web.test/1"});
}

TEST_F(DNSResolverTest, SilentServerIsLeftForTheNextOne) {
    FakeServer silent("127.0.0.3", main_->port());
    ASSERT_TRUE(silent.bound());
    main_->handler = Table({A("web.test", "10.1.1.1")});
    // The silent server comes first, so the answer can only come after the resolver gives up on it
    // within the one-second time-out.
    MakeResolver("nameserver 127.0.0.3\nnameserver 127.0.0.2\n");
    EXPECT_EQ(Resolve("web.test", DNSHostQuery::kIPv4, {&silent}),
              std::vector<std::string>{"10.1.1.1"});
    // One query only: the resolver did not retransmit to the silent server before moving on.
    EXPECT_EQ(silent.queries, std::vector<std::string>{"web.test/1"});
}

TEST_F(DNSResolverTest, TimeOutAnswersEmptyAndIsNotCached) {
    MakeResolver("nameserver 127.0.0.2\n");  // the server never answers
    EXPECT_TRUE(Resolve("slow.test").empty());
    // The attempts (4) are spread over the time-out, then the look-up gives
    // up. A loop stalled by a busy machine may fit fewer in before the end.
    EXPECT_GE(main_->queries.size(), 2u);
    EXPECT_LE(main_->queries.size(), 4u);
    for (const std::string& q : main_->queries) EXPECT_EQ(q, "slow.test/1");
    // The timed-out look-up leaves no resolution behind.
    EXPECT_EQ(resolver_->ResolutionsInFlight(), 0u);
    EXPECT_EQ(counters_.failures, 1u);
    // A timed-out name stays uncached, so the next look-up asks again.
    EXPECT_FALSE(Cached("slow.test"));
}

TEST_F(DNSResolverTest, OnlyAnswersThatSpeakForTheNameAreCachedAsNegative) {
    main_->handler = [](FakeServer& s, const DNSMessage& q) {
        if (DNSNameEqual(q.questions[0].name, "referral.test")) {
            DNSMessage r = FakeServer::ReplyTo(q, kDNSNoError, {});
            // NOERROR with no answers and recursion unavailable; the test expects this to count as
            // a failure, not as a negative answer.
            r.recursion_available = false;  // not authoritative either: a referral
            s.Send(r);
            return;
        }
        Table({A("web.test", "10.1.1.1")})(s, q);
    };
    MakeResolver("nameserver 127.0.0.2\n");
    EXPECT_TRUE(Resolve("nothing.test").empty());                   // NXDOMAIN
    // web.test is in the table but has no AAAA record, so the server sends NOERROR with an empty
    // answer.
    EXPECT_TRUE(Resolve("web.test", DNSHostQuery::kIPv6).empty());  // no AAAA record
    EXPECT_TRUE(Resolve("referral.test").empty());
    // Both NXDOMAIN and the empty NOERROR are expected to be cached. The referral is not cached,
    // and it is the only failure counted.
    EXPECT_TRUE(Cached("nothing.test"));
    EXPECT_TRUE(Cached("web.test", DNSHostQuery::kIPv6));
    EXPECT_FALSE(Cached("referral.test"));
    EXPECT_EQ(counters_.failures, 1u);  // the referral
}

TEST_F(DNSResolverTest, SearchListAndCNAMEChain) {
    main_->handler = Table({Alias("box.b.test", kDNSTypeCNAME, "real.b.test", 100),
                            A("real.b.test", "10.7.7.7", 200)});
    MakeResolver("search a.test b.test\nnameserver 127.0.0.2\n");
    EXPECT_EQ(Resolve("box"), std::vector<std::string>{"10.7.7.7"});
    // The search list is tried in order. box.a.test gets NXDOMAIN and box.b.test answers, so no
    // third query is made and the bare name is never asked.
    EXPECT_EQ(main_->queries, (std::vector<std::string>{"box.a.test/1", "box.b.test/1"}));
    EXPECT_TRUE(Cached("box"));
    // Cached under the name as asked, for the chain's smallest time-to-live.
    std::vector<std::string> names;
    // The chain's time-to-live values are 100 and 200, so the entry lasts 100 seconds. It is
    // absent at 99 and present at 100, under "box", not under the CNAME's name.
    resolver_->GetHostsExpiringIn(99, names);
    EXPECT_TRUE(names.empty());
    resolver_->GetHostsExpiringIn(100, names);
    EXPECT_EQ(names, std::vector<std::string>{"box"});
}

TEST_F(DNSResolverTest, BothVersionsAreAskedTogether) {
    main_->handler =
        Table({A("dual.test", "10.2.2.2"), A("dual.test", "fd00::2"), A("four.test", "10.4.4.4")});
    MakeResolver("nameserver 127.0.0.2\n");
    // IPv4 addresses come before IPv6 addresses in the combined answer.
    EXPECT_EQ(Resolve("dual.test", DNSHostQuery::kBoth),
              (std::vector<std::string>{"10.2.2.2", "fd00::2"}));
    // four.test gets an empty AAAA answer, so the combined answer is the IPv4 address alone, and
    // that answer is cached too.
    EXPECT_EQ(Resolve("four.test", DNSHostQuery::kBoth), std::vector<std::string>{"10.4.4.4"});
    EXPECT_TRUE(Cached("four.test", DNSHostQuery::kBoth));
    // Two names, each asked once for A and once for AAAA, make 4 queries.
    EXPECT_EQ(main_->queries.size(), 4u);
}

TEST_F(DNSResolverTest, LookupsShareOneQuestionAndResponsesMayAbortOthers) {
    std::vector<DNSMessage> held;
    // Queries are held unanswered, so the test can abort look-ups while they wait and then reply
    // by hand.
    main_->handler = [&](FakeServer&, const DNSMessage& q) { held.push_back(q); };
    MakeResolver("nameserver 127.0.0.2\n");
    HostHook first;
    HostAnswers aborted, second, nested;
    DNSHostQuery* later = nullptr;
    first.hook = [&](const std::vector<IPAddr>& addresses) {
        EXPECT_EQ(Texts(addresses), std::vector<std::string>{"10.1.1.1"});
        // Aborting from inside another look-up's response must stop that look-up from being
        // answered later.
        later->Abort();  // still waiting: it never hears
        // The answer is already cached: this one is answered at once.
        EXPECT_EQ(resolver_->Lookup("web.test", DNSHostQuery::kIPv4, &nested), nullptr);
    };
    ASSERT_NE(resolver_->Lookup("web.test", DNSHostQuery::kIPv4, &first), nullptr);
    // Differs from the first name only in letter case; the test expects it to join the same
    // resolution.
    DNSHostQuery* gone = resolver_->Lookup("WEB.test", DNSHostQuery::kIPv4, &aborted);
    later = resolver_->Lookup("web.test", DNSHostQuery::kIPv4, &second);
    ASSERT_NE(gone, nullptr);
    ASSERT_NE(later, nullptr);
    // Three look-ups but only one resolution in flight.
    EXPECT_EQ(resolver_->ResolutionsInFlight(), 1u);
    gone->Abort();
    RunUntil([&] { return !held.empty(); });
    ASSERT_FALSE(held.empty());
    // Sent outside the handler; Send goes to the client of the last query.
    main_->Send(FakeServer::ReplyTo(held[0], 0, {A("web.test", "10.1.1.1")}));
    RunUntil([&] { return resolver_->ResolutionsInFlight() == 0; });
    EXPECT_TRUE(aborted.got.empty());
    EXPECT_TRUE(second.got.empty());
    EXPECT_EQ(nested.got, std::vector<std::vector<std::string>>{{"10.1.1.1"}});
    // Any retransmissions ask the name in the form the first look-up used.
    for (const std::string& q : main_->queries) EXPECT_EQ(q, "web.test/1");
}

TEST_F(DNSResolverTest, ReverseLookupFollowsDelegationAlias) {
    main_->handler =
        Table({Alias("3.2.1.10.in-addr.arpa", kDNSTypeCNAME, "3.0-25.2.1.10.in-addr.arpa"),
               Alias("3.0-25.2.1.10.in-addr.arpa", kDNSTypePTR, "host.test.")});
    MakeResolver("nameserver 127.0.0.2\n");
    NameAnswers n;
    EXPECT_NE(resolver_->Lookup(Addr("10.1.2.3"), &n), nullptr);
    EXPECT_NE(resolver_->Lookup(Addr("10.1.2.4"), &n), nullptr);
    RunUntil([&] { return n.got.size() == 2; });
    EXPECT_EQ(n.got, (std::vector<std::string>{"host.test", ""}));
    // Answered at once from the cache: Lookup returns null and the response has already been
    // called.
    EXPECT_EQ(resolver_->Lookup(Addr("10.1.2.3"), &n), nullptr);  // cached
    EXPECT_EQ(n.got.back(), "host.test");
}

TEST_F(DNSResolverTest, HostsFileNeedsNoNetwork) {
    MakeResolver("nameserver 127.0.0.2\n", "10.0.0.5 web.test\n");
    // The hosts file is read when the resolver is made, so the name is answered before the loop
    // ever runs.
    EXPECT_TRUE(Cached("web.test"));
    EXPECT_EQ(Resolve("web.test"), std::vector<std::string>{"10.0.0.5"});
    EXPECT_TRUE(main_->queries.empty());
}

TEST_F(DNSResolverTest, RefreshRenewsAnswersAboutToExpire) {
    main_->handler = Table({A("warm.test", "10.8.8.8")});
    MakeResolver("nameserver 127.0.0.2\n", "", /*min_ttl=*/1);
    // An entry with a one-second time-to-live falls inside the two-second window that the refresh
    // below asks about.
    resolver_->InsertHostIPv4("warm.test", {Addr("10.0.0.1")}, 1);
    resolver_->RefreshHostsExpiringIn(2);
    // The second refresh finds the name already in flight and starts nothing new.
    resolver_->RefreshHostsExpiringIn(2);  // already being asked: not twice
    EXPECT_EQ(resolver_->ResolutionsInFlight(), 1u);
    RunUntil([&] { return resolver_->ResolutionsInFlight() == 0; });
    EXPECT_EQ(main_->queries, std::vector<std::string>{"warm.test/1"});
    HostAnswers a;
    EXPECT_EQ(resolver_->Lookup("warm.test", DNSHostQuery::kIPv4, &a), nullptr);
    // The refreshed answer replaces the address that was inserted by hand.
    EXPECT_EQ(a.got, std::vector<std::vector<std::string>>{{"10.8.8.8"}});
}

TEST_F(DNSResolverTest, DestroyingTheResolverAnswersWhatIsWaiting) {
    MakeResolver("nameserver 127.0.0.2\n");
    HostAnswers a;
    ASSERT_NE(resolver_->Lookup("web.test", DNSHostQuery::kIPv4, &a), nullptr);
    resolver_.reset();
    // Destroying the resolver answers each waiting look-up once, with an empty list.
    EXPECT_EQ(a.got, std::vector<std::vector<std::string>>{{}});
}

// ---------------------------------------------------------------------------
// A real name server: dnsmasq on a free loopback port, serving a hosts file.

struct AddressCallback : FutureCallback<std::vector<IPAddr>> {
    // Keyed by the id given at registration, so the answers can be matched to cases whatever order
    // they arrive in.
    std::map<int, std::vector<std::string>> got;
    void FutureComplete(const Future<std::vector<IPAddr>>&, int id,
                        const std::vector<IPAddr>& result) override {
        got[id] = Texts(result);
    }
};

struct NameCallback : FutureCallback<std::string> {
    std::map<int, std::string> got;
    void FutureComplete(const Future<std::string>&, int id, const std::string& name) override {
        got[id] = name;
    }
};

struct ServiceAnswers : DNSServiceResponse {
    // done is set even when the list is empty, so the loop can tell an empty answer from none.
    std::vector<DNSServiceRecord> got;
    bool done = false;
    void ServiceResolved(std::string_view, const std::vector<DNSServiceRecord>& r) override {
        got = r;
        done = true;
    }
};

// A port free for both UDP and TCP on 127.0.0.1 (dnsmasq opens both).
uint16_t FreePort() {
    // A UDP socket takes a free port from the kernel, and TCP must then bind the same number. Both
    // sockets are closed before the port is returned, so dnsmasq can bind it. After 20 failed
    // tries the result is 0, which the test asserts against.
    for (int tries = 0; tries < 20; ++tries) {
        int u = ::socket(AF_INET, SOCK_DGRAM, 0), t = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        uint16_t port = 0;
        if (::bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            getsockname(u, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
            ::bind(t, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            port = ntohs(sa.sin_port);
        ::close(u);
        ::close(t);
        if (port) return port;
    }
    return 0;
}

// True once the server answers a query on that port (within about 5 s).
bool WaitForServer(uint16_t port) {
    std::string query, err;
    DNSMessage::EncodeQuery(1, "web.test", kDNSTypeA, 0, query, err);
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // A 100 ms receive time-out for each try; 50 tries make the roughly five seconds.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
        sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        char buf[512];
        // Any reply at all counts as the server being up; its content is not checked. The query is
        // resent on every try.
        up = recv(fd, buf, sizeof buf, 0) > 0;
    }
    ::close(fd);
    return up;
}

TEST_F(DNSResolverTest, AgainstDnsmasqThroughTheFutures) {
    const char* kDnsmasq = "/usr/sbin/dnsmasq";
    if (access(kDnsmasq, X_OK) != 0)
        GTEST_SKIP() << "dnsmasq not installed at " << kDnsmasq
                     << " (package dnsmasq-base): skipping the test against a real name server";
    uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    // The names dnsmasq serves, with one IPv4 address and one IPv6 address for web.test.
    Write("served", "10.1.2.3 web.test\nfd00::5 web.test\n");
    // The resolver reaches dnsmasq through this file and the port set in the environment below.
    // The search domain makes a bare "web" resolve.
    Write("resolv.conf", "nameserver 127.0.0.1\nsearch test\n");
    Write("hosts", "");
    chmod((dir_ + "/served").c_str(), 0644);
    // --no-daemon keeps dnsmasq in the forked child, so kill and waitpid act on the server itself.
    // --no-resolv, --no-hosts and --conf-file=/dev/null limit it to the served file and these
    // options. --cname and --srv-host add the alias and the SRV record that the cases check.
    std::vector<std::string> args = {kDnsmasq,
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--addn-hosts=" + dir_ + "/served",
                                     "--port=" + std::to_string(port),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--conf-file=/dev/null",
                                     "--pid-file=",
                                     "--local=/test/",
                                     "--bogus-priv",
                                     "--cname=alias.test,web.test",
                                     "--srv-host=_http._tcp.web.test,web.test,8080,1,2",
                                     "--log-facility=" + dir_ + "/dnsmasq.log"};
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Its start-up banner goes to standard error whatever the log option.
        int log = open((dir_ + "/dnsmasq.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char*> argv;
        // args is not const, so data() gives the char* that execv needs.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kDnsmasq, argv.data());
        // Reached only if execv fails. _exit leaves the child without running the test's
        // destructors or gtest's exit handling.
        _exit(127);
    }
    // Stops and reaps dnsmasq when the test leaves, including through a failed ASSERT after this
    // point.
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    } stop{pid};
    ASSERT_TRUE(WaitForServer(port)) << "dnsmasq did not answer on port " << port;

    // Set only around DNS::Create and unset right after, so later tests see the environment as it
    // was.
    setenv("VORN_RESOLV_CONF", (dir_ + "/resolv.conf").c_str(), 1);
    setenv("VORN_HOSTS_FILE", (dir_ + "/hosts").c_str(), 1);
    setenv("VORN_DNS_PORT", std::to_string(port).c_str(), 1);
    std::unique_ptr<DNS> resolver = DNS::Create(mx_.get(), &queue_);
    unsetenv("VORN_RESOLV_CONF");
    unsetenv("VORN_HOSTS_FILE");
    unsetenv("VORN_DNS_PORT");
    DNS* dns = resolver.get();

    struct Case {
        std::string_view name;
        DNSHostQuery::IPType type;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"web.test", DNSHostQuery::kIPv4, {"10.1.2.3"}},
        {"web.test", DNSHostQuery::kIPv6, {"fd00::5"}},
        {"web.test", DNSHostQuery::kBoth, {"10.1.2.3", "fd00::5"}},
        {"alias.test", DNSHostQuery::kIPv4, {"10.1.2.3"}},
        {"web", DNSHostQuery::kIPv4, {"10.1.2.3"}},  // through the search list
        {"nope.test", DNSHostQuery::kBoth, {}},      // does not exist: empty, not a failure
    };
    AddressCallback addresses;
    // Each case's index is its id, so addresses.got[i] belongs to cases[i].
    for (size_t i = 0; i < std::size(cases); ++i)
        dns->Resolve(cases[i].name, cases[i].type)->RegisterAndStart(queue_, &addresses, int(i));
    NameCallback names;
    dns->Resolve(Addr("10.1.2.3"))->RegisterAndStart(queue_, &names, 1);
    dns->Resolve(Addr("fd00::5"))->RegisterAndStart(queue_, &names, 2);
    // An address dnsmasq has no name for, so it is expected to give an empty name.
    dns->Resolve(Addr("10.1.2.99"))->RegisterAndStart(queue_, &names, 3);
    ServiceAnswers srv;
    dns->Lookup("_http._tcp.web.test", &srv);
    RunUntil([&] {
        return addresses.got.size() == std::size(cases) && names.got.size() == 3 && srv.done;
    });
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(addresses.got[int(i)], cases[i].want) << cases[i].name;
    EXPECT_EQ(names.got, (std::map<int, std::string>{{1, "web.test"}, {2, "web.test"}, {3, ""}}));
    // The numbers match the --srv-host option: port 8080, then 1 and 2, with target web.test.
    EXPECT_EQ(srv.got, (std::vector<DNSServiceRecord>{{1, 2, 8080, "web.test"}}));

    // A cached answer still arrives through the queue, never while the
    // caller is registering.
    AddressCallback again;
    dns->Resolve("web.test", DNSHostQuery::kIPv4)->RegisterAndStart(queue_, &again, 7);
    // Already cached, yet nothing is delivered during RegisterAndStart itself.
    EXPECT_TRUE(again.got.empty());
    queue_.Process();
    EXPECT_EQ(again.got[7], std::vector<std::string>{"10.1.2.3"});

    // Fire and forget; shutting down with it pending frees it.
    dns->Resolve("late.test")->RegisterAndStart(queue_, dns->GetIgnorantCallback());
    // The resolver is destroyed with the late look-up still pending, and before Stop ends dnsmasq.
    resolver.reset();
}

}  // namespace
}  // namespace vorn
