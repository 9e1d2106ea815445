/*
 * Resolves host names, addresses and SRV services without blocking, answering from literals, the
 * caches or the hosts file when it can and otherwise over UDP. A Lookup that cannot answer at once
 * creates a query object and calls Resolve, which either joins the DNSResolution already running
 * under the same key or starts one. The resolution runs one DNSTransaction per record type for
 * each candidate name in turn; each transaction sends and retransmits datagrams and reports once
 * through TransactionDone, and Finish caches the outcome and delivers to every waiting query.
 * Ended transactions and resolutions go to Retire and are destroyed only when the outermost Busy
 * scope closes, so no object is freed while one of its own callbacks is still on the stack.
 */
#include "foundation/dns_resolver.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <unordered_set>

#include "foundation/clock.h"
#include "foundation/fatal.h"
#include "foundation/file_io.h"
#include "foundation/log.h"

namespace vorn {

namespace {

// Only chooses the event names given by TimeoutEvent and FailureEvent.
enum ResolutionKind { kKindHost = 0, kKindAddress = 1, kKindService = 2 };

// Larger than any datagram, so a reply is never cut by our own buffer.
constexpr size_t kDatagramBuffer = 65536;
// The UDP payload offered with "options edns0".
constexpr uint16_t kEDNSPayload = 1232;
// Hosts files with block lists grow large; beyond this they are not read.
constexpr size_t kMaxFileSize = 32 * 1024 * 1024;

// The cache key of a forward name: lower case, a final dot kept, because
// "web." is never searched and "web" may be.
std::string CacheKey(std::string_view name) {
    // Example: "Web." normalises to "web" and gets its dot back as "web."; "Web" stays "web". The
    // size test keeps the root "." as the empty key, which Lookup refuses before it gets here.
    std::string key = NormaliseDNSName(name);
    if (name.size() > 1 && name.back() == '.') key += '.';
    return key;
}

// A linear search that keeps first-seen order; duplicates from several records or slots collapse
// to one.
void AddUnique(std::vector<IPAddr>& list, const IPAddr& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

}  // namespace

// ---------------------------------------------------------------------------
// One question (name, type) sent to the name servers: owns one connected UDP
// socket per server it has tried, retransmits on a timer spread over the
// look-up's time-out, and reports a positive, negative or failed outcome to
// its resolution exactly once.
class DNSTransaction : public MXMultiWorker, public QueueObject {
  public:
    // kPending exists only in a resolution's slots before the report; a transaction itself reports
    // one of the other three.
    enum Outcome { kPending, kPositive, kNegative, kFailed };

    DNSTransaction(DNSResolver* resolver, DNSResolution* owner, size_t slot, std::string qname,
                   uint16_t qtype, const char* failure_event);
    ~DNSTransaction() override { Stop(); }

    // Sends the first datagram. Never reports before returning: a start that
    // cannot send anything reports its failure through the queue.
    void Start();
    // Closes the sockets and cancels the timers; nothing is reported after.
    void Stop();

    // Except goes through Read so that an error on the socket surfaces from recvfrom and is
    // handled as a failed server.
    void Read(int fd) override;
    void Except(int fd) override { Read(fd); }
    void QueueEvent(int argument) override;

  private:
    // The argument given to the queue entry, which QueueEvent uses to tell a deferred start
    // failure from a retransmission.
    enum Event { kRetry = 1, kFailure = 2 };
    // fd stays -1 until the first send to that server. The id is drawn when the socket opens and
    // reused for every retransmission, so a late reply to an earlier send still matches. A dead
    // server is skipped for the rest of this question.
    struct Server {
        IPAddr address;
        int fd = -1;
        uint16_t id = 0;
        bool dead = false;
    };

    bool SendTo(Server& s);
    bool SendNext();
    void ArmRetry();
    void ServerFailed(Server& s);
    void CloseServer(Server& s);
    void Report(Outcome outcome, DNSAnswer answer);

    DNSResolver* resolver_;
    DNSResolution* owner_;
    size_t slot_;
    std::string qname_;
    uint16_t qtype_;
    const char* failure_event_;
    std::vector<Server> servers_;
    // Where the next SendNext scan starts; it may run past the end, since the scan takes it modulo
    // the server count.
    size_t next_ = 0;
    // Counts send attempts over all servers, failovers included; ArmRetry stops retransmitting
    // once it reaches the configured attempts.
    int sends_ = 0;
    // Queue entries owned by this transaction: null when not armed, and cleared before use when
    // they fire.
    QueueEntry* retry_ = nullptr;
    QueueEntry* failure_ = nullptr;
    // Set by Report; after it no further outcome is delivered.
    bool done_ = false;
};

// ---------------------------------------------------------------------------
// One look-up as the resolver sees it: the candidate names of the search
// list, tried in turn, each asked for every record type wanted (A and AAAA in
// parallel for both versions). It ends at the first candidate that gives any
// positive answer, after the last candidate, or at the deadline; it then
// caches what it learnt and answers every query that joined it.
class DNSResolution : public QueueObject {
  public:
    // One slot per record type asked, in the order given; the slot index is what each transaction
    // reports back with.
    DNSResolution(DNSResolver* resolver, std::string key, int kind,
                  std::vector<std::string> candidates, std::vector<uint16_t> qtypes,
                  std::string cache_name, const IPAddr& address)
        : resolver_(resolver),
          key_(std::move(key)),
          kind_(kind),
          candidates_(std::move(candidates)),
          cache_name_(std::move(cache_name)),
          address_(address) {
        for (uint16_t t : qtypes) {
            slots_.emplace_back();
            slots_.back().qtype = t;
        }
    }
    // The deadline is normally removed by Finish; this covers a resolution destroyed without
    // finishing.
    ~DNSResolution() override {
        if (deadline_) resolver_->queue_->Delete(deadline_);
    }

    const std::string& key() const { return key_; }

    // One deadline covers every candidate together, not each in turn; a time-out of 0 or less
    // becomes 1 ms.
    void Start() {
        int ms = std::max(resolver_->settings_.query_timeout_ms, 1);
        deadline_ = resolver_->queue_->Insert(TimeoutEvent(), this, 0, 0, ms);
        StartCandidate();
    }

    // The back pointer lets DNSQuery::Abort find and leave this list.
    void AddWaiter(DNSQuery* q) {
        q->resolution_ = this;
        waiters_.push_back(q);
    }
    void RemoveWaiter(DNSQuery* q) {
        auto it = std::find(waiters_.begin(), waiters_.end(), q);
        if (it != waiters_.end()) waiters_.erase(it);
        q->resolution_ = nullptr;
    }

    // The deadline.
    void QueueEvent(int) override {
        // The entry has fired, so it is cleared before Finish, which would otherwise try to delete
        // it again.
        DNSResolver::Busy busy(resolver_);
        deadline_ = nullptr;
        Finish(true, false);
    }

    // Called from inside the reporting transaction, so it is retired rather than destroyed; Busy
    // frees it later. Nothing is decided until every slot has reported. Example: candidates
    // "web.example.com" then "web", types A and AAAA: if A is NXDOMAIN and AAAA has no record, the
    // second candidate is started; if either is positive the look-up ends there.
    void TransactionDone(size_t slot, DNSTransaction::Outcome outcome, DNSAnswer answer) {
        Slot& s = slots_[slot];
        resolver_->Retire(std::move(s.tx));
        s.outcome = outcome;
        s.answer = std::move(answer);
        if (outcome == DNSTransaction::kFailed) s.failed = true;
        bool positive = false;
        for (const Slot& x : slots_) {
            if (x.outcome == DNSTransaction::kPending) return;
            positive = positive || x.outcome == DNSTransaction::kPositive;
        }
        // The last candidate ends the look-up whatever its outcome; failure of an earlier
        // candidate does not stop the search.
        if (positive || candidate_ + 1 >= candidates_.size()) {
            Finish(false, false);
            return;
        }
        ++candidate_;
        StartCandidate();
    }

    // Ends at once without caching anything (the resolver is going away).
    void Abandon() { Finish(false, true); }

    // Static strings: the queue is given a pointer that must outlive the entry.
    const char* TimeoutEvent() const {
        return kind_ == kKindHost      ? "DNS(Host) timeout"
               : kind_ == kKindAddress ? "DNS(IP) timeout"
                                       : "DNS(Service) timeout";
    }
    const char* FailureEvent() const {
        return kind_ == kKindHost      ? "DNS(Host) failure"
               : kind_ == kKindAddress ? "DNS(IP) failure"
                                       : "DNS(Service) failure";
    }

  private:
    // failed is sticky: StartCandidate does not reset it, so one candidate that could not be asked
    // keeps the slot from caching a negative answer.
    struct Slot {
        uint16_t qtype = 0;
        std::unique_ptr<DNSTransaction> tx;
        DNSTransaction::Outcome outcome = DNSTransaction::kPending;
        DNSAnswer answer;
        bool failed = false;  // some candidate could not be asked
    };

    // Each earlier transaction was retired when it reported, so replacing tx here destroys nothing
    // still in use.
    void StartCandidate() {
        for (size_t i = 0; i < slots_.size(); ++i) {
            Slot& s = slots_[i];
            s.outcome = DNSTransaction::kPending;
            s.answer = DNSAnswer();
            s.tx = std::make_unique<DNSTransaction>(resolver_, this, i, candidates_[candidate_],
                                                    s.qtype, FailureEvent());
        }
        // Started only once every slot has its transaction, so that an
        // outcome can never be judged against a half-built candidate.
        for (Slot& s : slots_) s.tx->Start();
    }

    // finished_ makes later calls harmless, for example a deadline arriving after the last report
    // or Abandon after a finish.
    void Finish(bool timed_out, bool abandoned) {
        if (finished_) return;
        finished_ = true;
        if (deadline_) {
            resolver_->queue_->Delete(deadline_);
            deadline_ = nullptr;
        }
        DNSResult result;
        // A time-out counts as failure, so it is neither cached as negative nor silent in the
        // failure counter.
        bool positive = false, failed = timed_out;
        // Expiries are absolute values of the coarse clock, in the seconds that LimitTTL returns.
        int64_t now = Clock::Coarse();
        for (Slot& s : slots_) {
            // Still running only after a deadline or Abandon; the transaction may be the caller,
            // so it is retired, not destroyed.
            if (s.tx) {
                s.tx->Stop();
                resolver_->Retire(std::move(s.tx));
            }
            failed = failed || s.failed;
            bool yes = s.outcome == DNSTransaction::kPositive;
            positive = positive || yes;
            if (yes) Collect(s, result);
            // An abandoned look-up still collects and delivers its positive records but caches
            // nothing.
            if (abandoned) continue;
            int64_t lifetime = 0;
            // Example: with min_ttl 30, an answer whose smallest TTL is 5 stays cached for 30. A
            // failed or unanswered slot caches nothing.
            if (yes)
                lifetime = resolver_->LimitTTL(s.answer.ttl);
            else if (s.outcome == DNSTransaction::kNegative && !s.failed && !timed_out)
                lifetime = resolver_->NegativeTTL();
            if (lifetime > 0) Cache(s, result, now + lifetime);
        }
        if (!positive && failed) resolver_->Count(&DNSCounters::failures);
        // Removes this from the in-flight map and retires it; the object lives until Busy unwinds,
        // so the loop below still runs on it, and a look-up started from a response creates a
        // fresh resolution instead of joining this one.
        resolver_->Finished(this);
        // Each query leaves the list before its response runs, so a response
        // may abort the others or start new look-ups freely.
        while (!waiters_.empty()) {
            DNSQuery* q = waiters_.front();
            waiters_.erase(waiters_.begin());
            q->resolution_ = nullptr;
            // Makes Abort a no-op during the callback, since the query is deleted right after it
            // returns.
            q->delivering_ = true;
            q->Deliver(result);
            delete q;
        }
    }

    // PTR keeps the first name only; SRV records are kept in order, duplicates included.
    void Collect(const Slot& s, DNSResult& result) {
        for (const DNSRecord& r : s.answer.records) {
            switch (s.qtype) {
                case kDNSTypeA:
                    AddUnique(result.ipv4, r.address);
                    break;
                case kDNSTypeAAAA:
                    AddUnique(result.ipv6, r.address);
                    break;
                case kDNSTypePTR:
                    if (result.name.empty()) result.name = r.target;
                    break;
                case kDNSTypeSRV:
                    result.services.push_back(r.service);
                    break;
            }
        }
    }

    // A negative slot stores an empty value, which Lookup later counts as a hit with nothing in
    // it. Forward types are keyed by cache_name_, PTR by address_.
    void Cache(const Slot& s, const DNSResult& result, int64_t expiry) {
        bool yes = s.outcome == DNSTransaction::kPositive;
        switch (s.qtype) {
            case kDNSTypeA:
                resolver_->ipv4_cache_.Insert(cache_name_,
                                              yes ? result.ipv4 : std::vector<IPAddr>(), expiry);
                break;
            case kDNSTypeAAAA:
                resolver_->ipv6_cache_.Insert(cache_name_,
                                              yes ? result.ipv6 : std::vector<IPAddr>(), expiry);
                break;
            case kDNSTypePTR:
                resolver_->reverse_cache_.Insert(address_, yes ? result.name : std::string(),
                                                 expiry);
                break;
            case kDNSTypeSRV:
                resolver_->service_cache_.Insert(
                    cache_name_, yes ? result.services : std::vector<DNSServiceRecord>(), expiry);
                break;
        }
    }

    DNSResolver* resolver_;
    std::string key_;
    int kind_;
    std::vector<std::string> candidates_;
    // Index into candidates_ of the name being asked now.
    size_t candidate_ = 0;
    // Empty for PTR look-ups, which cache by address_ instead; address_ is unset for forward ones.
    std::string cache_name_;
    IPAddr address_;
    std::vector<Slot> slots_;
    std::vector<DNSQuery*> waiters_;
    QueueEntry* deadline_ = nullptr;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------

DNSTransaction::DNSTransaction(DNSResolver* resolver, DNSResolution* owner, size_t slot,
                               std::string qname, uint16_t qtype, const char* failure_event)
    : MXMultiWorker(resolver->mx_),
      resolver_(resolver),
      owner_(owner),
      slot_(slot),
      qname_(std::move(qname)),
      qtype_(qtype),
      failure_event_(failure_event) {
    // The name server list is copied when the transaction is built, so a reload of the
    // configuration affects only later questions. Every server gets the configured port.
    for (const IPAddr& a : resolver->conf_.nameservers) {
        Server s;
        s.address = a;
        s.address.set_port(resolver->settings_.port);
        servers_.push_back(s);
    }
    // With rotate, each transaction starts one server further on. Example: three servers and
    // rotate_ at 4 start this one at server 1.
    if (resolver->conf_.rotate && !servers_.empty()) next_ = resolver->rotate_++ % servers_.size();
}

// A failure reported here would run TransactionDone while StartCandidate is still starting the
// other slots, so it goes through the queue instead.
void DNSTransaction::Start() {
    if (!SendNext()) {
        failure_ = resolver_->queue_->Insert(failure_event_, this, kFailure, 0);
        return;
    }
    ArmRetry();
}

// Idempotent: called by Report and again by the destructor.
void DNSTransaction::Stop() {
    if (retry_) {
        resolver_->queue_->Delete(retry_);
        retry_ = nullptr;
    }
    if (failure_) {
        resolver_->queue_->Delete(failure_);
        failure_ = nullptr;
    }
    for (Server& s : servers_) CloseServer(s);
}

void DNSTransaction::CloseServer(Server& s) {
    if (s.fd >= 0) {
        mx_->Close(s.fd);
        s.fd = -1;
    }
}

// Example: a 5000 ms time-out and 2 attempts retransmit every 2500 ms; attempts of 0 or less count
// as 1, and the interval is never below 10 ms. Once sends_ reaches the attempts, no timer is armed
// and the transaction waits for a reply or the resolution's deadline.
void DNSTransaction::ArmRetry() {
    if (retry_ || done_) return;
    const DNSResolver::Settings& st = resolver_->settings_;
    if (sends_ >= std::max(st.attempts, 1)) return;
    int interval = std::max(st.query_timeout_ms / std::max(st.attempts, 1), 10);
    retry_ = resolver_->queue_->Insert("DNS retry", this, kRetry, 0, interval);
}

// The socket is opened lazily, once per server, and kept for later retransmissions.
bool DNSTransaction::SendTo(Server& s) {
    if (s.fd < 0) {
        int family = s.address.IsIPv6() ? AF_INET6 : AF_INET;
        int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            s.dead = true;
            return false;
        }
        // Connected, so that the kernel drops datagrams from anyone else and
        // reports an unreachable server as an error on the socket.
        sockaddr_storage sa;
        socklen_t len = s.address.ToSockaddr(sa);
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
        } while (r < 0 && errno == EINTR);
        if (r < 0 || !mx_->Add(this, fd, kMXRead)) {
            ::close(fd);
            s.dead = true;
            return false;
        }
        s.fd = fd;
        s.id = resolver_->RandomId();
    }
    std::string packet, err;
    uint16_t edns = resolver_->conf_.edns0 ? kEDNSPayload : 0;
    // A query that cannot be encoded marks this server dead, and SendNext goes on to the next one.
    if (DNSMessage::EncodeQuery(s.id, qname_, qtype_, edns, packet, err) != 0) {
        CloseServer(s);
        s.dead = true;
        return false;
    }
    ssize_t n;
    do {
        n = ::send(s.fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Counted even when the send buffer was full and the datagram was lost.
    ++sends_;
    resolver_->Count(&DNSCounters::queries);
    // A full send buffer loses this transmission only; the next one retries.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        CloseServer(s);
        s.dead = true;
        return false;
    }
    return true;
}

// Example: three servers and next_ 2 try 2, then 0, then 1. A success at 2 sets next_ to 3, so the
// next retransmission starts at 0.
bool DNSTransaction::SendNext() {
    size_t n = servers_.size();
    for (size_t k = 0; k < n; ++k) {
        size_t i = (next_ + k) % n;
        if (servers_[i].dead) continue;
        if (SendTo(servers_[i])) {
            next_ = i + 1;
            return true;
        }
    }
    return false;
}

// Called from Read; each call kills one server, so repeated failures end once no live server is
// left.
void DNSTransaction::ServerFailed(Server& s) {
    CloseServer(s);
    s.dead = true;
    if (done_) return;
    // Fail over at once rather than waiting for the next retransmission;
    // bounded, since every failure kills a server for this question.
    if (!SendNext()) {
        Report(kFailed, DNSAnswer());
        return;
    }
    // The retry timer restarts from this send, giving the new server a full interval.
    if (retry_) {
        resolver_->queue_->Delete(retry_);
        retry_ = nullptr;
    }
    ArmRetry();
}

// done_ is set and the sockets and timers are stopped before calling the owner, which retires this
// transaction and may start new ones.
void DNSTransaction::Report(Outcome outcome, DNSAnswer answer) {
    if (done_) return;
    done_ = true;
    Stop();
    owner_->TransactionDone(slot_, outcome, std::move(answer));
}

// Busy keeps this transaction and its resolution alive until the report and any delivery that
// follows it have returned.
void DNSTransaction::QueueEvent(int argument) {
    DNSResolver::Busy busy(resolver_);
    if (argument == kFailure) {
        failure_ = nullptr;
        Report(kFailed, DNSAnswer());
        return;
    }
    retry_ = nullptr;
    if (done_) return;
    if (!SendNext()) {
        Report(kFailed, DNSAnswer());
        return;
    }
    ArmRetry();
}

// The fd is matched to its server; a read after the report or for a closed socket is ignored.
void DNSTransaction::Read(int fd) {
    DNSResolver::Busy busy(resolver_);
    Server* s = nullptr;
    for (Server& x : servers_)
        if (x.fd == fd) s = &x;
    if (!s || done_) return;
    // One buffer shared by all transactions, 65536 bytes, used only within this call.
    std::vector<uint8_t>& buf = resolver_->buffer_;
    // A bounded number of datagrams per readiness, so that a flood of junk
    // cannot hold the loop.
    for (int i = 0; i < 16; ++i) {
        sockaddr_storage from;
        socklen_t from_len = sizeof from;
        ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                               &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            ServerFailed(*s);  // refused or unreachable
            return;
        }
        IPAddr source;
        // Datagrams whose source differs from the server's address and port are skipped without
        // affecting the server.
        if (!source.SetFromSockaddr(reinterpret_cast<sockaddr*>(&from), from_len) ||
            source != s->address)
            continue;
        DNSMessage m;
        std::string err;
        if (m.Decode(buf.data(), size_t(n), err) != 0) continue;
        // Replies with the wrong id or question are skipped; the transaction keeps waiting.
        if (!m.Answers(s->id, qname_, qtype_)) continue;
        // NXDOMAIN from any one server ends the question as negative; no other server is asked.
        if (m.rcode == kDNSNXDomain) {
            Report(kNegative, DNSAnswer());
            return;
        }
        if (m.rcode != kDNSNoError) {
            // The server could not answer (failure, refusal, unsupported):
            // another server may.
            ServerFailed(*s);
            return;
        }
        // Follows CNAMEs from the asked name, so the records may belong to a different canonical
        // name.
        DNSAnswer answer = m.Extract(qname_, qtype_);
        if (!answer.records.empty()) {
            Report(kPositive, std::move(answer));
            return;
        }
        // An empty reply is only a "no such record" when the server speaks
        // for the name: a cut reply, or a referral from a server that does
        // not recurse, says nothing about it.
        if (m.truncated || (!m.authoritative && !m.recursion_available)) {
            ServerFailed(*s);
            return;
        }
        Report(kNegative, DNSAnswer());
        return;
    }
}

// ---------------------------------------------------------------------------

void DNSQuery::Abort() {
    // While Deliver runs the resolution owns and deletes the query. Otherwise the query leaves its
    // resolution, which keeps running for its other waiters and the caches, and deletes itself.
    if (delivering_) return;
    if (resolution_) resolution_->RemoveWaiter(this);
    delete this;
}

void DNSHostQuery::Deliver(const DNSResult& result) {
    std::vector<IPAddr> addresses;
    // IPv4 addresses first, then IPv6, in the order they were collected.
    if (type_ & kIPv4) addresses = result.ipv4;
    if (type_ & kIPv6) addresses.insert(addresses.end(), result.ipv6.begin(), result.ipv6.end());
    response_->HostResolved(name_, addresses);
}

void DNSIPQuery::Deliver(const DNSResult& result) {
    response_->IPResolved(address_, result.name);
}

void DNSServiceQuery::Deliver(const DNSResult& result) {
    response_->ServiceResolved(name_, result.services);
}

// ---------------------------------------------------------------------------

DNSResolver::Busy::~Busy() {
    // Nested scopes count depth_; only the outermost one frees anything. Each list is moved out
    // before it is cleared, so destructors that retire more objects add to a fresh list, and the
    // loop repeats until both are empty.
    if (--r_->depth_ > 0) return;
    // Transactions first: they point at their resolutions.
    while (!r_->dead_transactions_.empty() || !r_->dead_resolutions_.empty()) {
        auto t = std::move(r_->dead_transactions_);
        r_->dead_transactions_.clear();
        t.clear();
        auto r = std::move(r_->dead_resolutions_);
        r_->dead_resolutions_.clear();
        r.clear();
    }
}

// The port counts only if the whole value is a decimal number from 1 to 65535; "53x" or "0" leave
// the default.
DNSResolver::Settings DNSResolver::Settings::FromEnvironment() {
    Settings s;
    if (const char* v = getenv("VORN_HOSTS_FILE"); v && *v) s.hosts_file = v;
    if (const char* v = getenv("VORN_RESOLV_CONF"); v && *v) s.resolv_conf = v;
    if (const char* v = getenv("VORN_DNS_PORT"); v && *v) {
        char* end = nullptr;
        long port = strtol(v, &end, 10);
        if (end && *end == '\0' && port > 0 && port < 65536) s.port = uint16_t(port);
    }
    return s;
}

// The caches all get the same capacity; the files are read at once, so a missing name server is
// warned about at start-up.
DNSResolver::DNSResolver(Multiplexer* mx, Queue* queue, Settings settings)
    : mx_(mx),
      queue_(queue),
      settings_(std::move(settings)),
      ipv4_cache_(settings_.cache_size),
      ipv6_cache_(settings_.cache_size),
      reverse_cache_(settings_.cache_size),
      service_cache_(settings_.cache_size),
      buffer_(kDatagramBuffer) {
    resolv_state_.path = settings_.resolv_conf;
    hosts_state_.path = settings_.hosts_file;
    ReloadFilesIfChanged();
}

DNSResolver::~DNSResolver() {
    VORN_ASSERT(depth_ == 0);  // never destroyed from inside its own callbacks
    // Lookups made from the final deliveries answer empty at once instead of starting new
    // resolutions.
    stopping_ = true;
    Busy busy(this);
    while (!inflight_.empty()) inflight_.begin()->second->Abandon();
}

// The first call always reports a change. A removed file counts as one, and a file replaced by
// rename is caught by its inode even with the same size and time.
bool DNSResolver::FileChanged(FileState& state) {
    struct stat st;
    bool exists = !state.path.empty() && ::stat(state.path.c_str(), &st) == 0;
    int64_t mtime = exists ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    int64_t size = exists ? int64_t(st.st_size) : 0;
    uint64_t inode = exists ? uint64_t(st.st_ino) : 0;
    bool changed = !state.loaded || exists != state.exists || mtime != state.mtime_ns ||
                   size != state.size || inode != state.inode;
    state.loaded = true;
    state.exists = exists;
    state.mtime_ns = mtime;
    state.size = size;
    state.inode = inode;
    return changed;
}

// The files are looked at no more than once per second; a change (edited,
// replaced or removed) is read in full.
void DNSResolver::ReloadFilesIfChanged() {
    int64_t now = Clock::Coarse();
    // The check is skipped when it already ran within the same second of the coarse clock.
    if (files_checked_ == now) return;
    files_checked_ = now;
    if (FileChanged(resolv_state_)) {
        std::string text;
        // With no path, or nothing read, an empty text is parsed, which leaves no name servers and
        // triggers the warning.
        if (!settings_.resolv_conf.empty())
            ReadWholeFile(settings_.resolv_conf, text, {.max_size = kMaxFileSize});
        conf_ = DNSResolvConf::Parse(text);
        if (conf_.nameservers.empty()) Error(WARN, "Could not determine nameserver address", "dns");
    }
    if (FileChanged(hosts_state_)) {
        std::string text;
        if (!settings_.hosts_file.empty())
            ReadWholeFile(settings_.hosts_file, text, {.max_size = kMaxFileSize});
        hosts_ = DNSHostsFile::Parse(text);
    }
}

bool DNSResolver::HasNameServers() {
    ReloadFilesIfChanged();
    return !conf_.nameservers.empty();
}

// Example: min_ttl 30 and max_ttl 3600 turn 5 into 30 and 86400 into 3600; if min exceeds max, max
// wins.
int64_t DNSResolver::LimitTTL(uint32_t ttl) const {
    int64_t t = ttl;
    if (t < settings_.min_ttl) t = settings_.min_ttl;
    if (t > settings_.max_ttl) t = settings_.max_ttl;
    return t;
}

// A negative_ttl of 0 or less falls back to min_ttl.
int64_t DNSResolver::NegativeTTL() const {
    return settings_.negative_ttl > 0 ? settings_.negative_ttl : settings_.min_ttl;
}

uint16_t DNSResolver::RandomId() {
    uint16_t id;
    // GRND_NONBLOCK never waits for the entropy pool; a short or failed read falls back to a
    // Mersenne Twister seeded once per process.
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == ssize_t(sizeof id)) return id;
    static std::mt19937 fallback{std::random_device{}()};
    return uint16_t(fallback());
}

void DNSResolver::InsertHost(bool ipv6, const std::string& key, std::vector<IPAddr> addresses,
                             int64_t lifetime) {
    auto& cache = ipv6 ? ipv6_cache_ : ipv4_cache_;
    cache.Insert(key, std::move(addresses), Clock::Coarse() + lifetime);
}

// Uses CacheKey so that the entry is found by a later Lookup of the same name.
void DNSResolver::InsertHostIPv4(std::string_view name, std::vector<IPAddr> addresses,
                                 uint32_t ttl) {
    InsertHost(false, CacheKey(name), std::move(addresses), LimitTTL(ttl));
}

void DNSResolver::InsertHostIPv6(std::string_view name, std::vector<IPAddr> addresses,
                                 uint32_t ttl) {
    InsertHost(true, CacheKey(name), std::move(addresses), LimitTTL(ttl));
}

void DNSResolver::ClearCache() {
    ipv4_cache_.Clear();
    ipv6_cache_.Clear();
    reverse_cache_.Clear();
    service_cache_.Clear();
}

// Reports each name once even if both caches hold it. Only non-empty entries expiring within the
// window (now, now + seconds] count; expired and negative ones are skipped.
void DNSResolver::GetHostsExpiringIn(int seconds, std::vector<std::string>& names) const {
    int64_t now = Clock::Coarse();
    std::unordered_set<std::string> seen;
    auto visit = [&](const std::string& name, const std::vector<IPAddr>& addrs, int64_t expiry) {
        if (addrs.empty() || expiry <= now || expiry - now > seconds) return;
        if (seen.insert(name).second) names.push_back(name);
    };
    ipv4_cache_.ForEach(visit);
    ipv6_cache_.ForEach(visit);
}

void DNSResolver::RefreshHostsExpiringIn(int seconds) {
    Busy busy(this);
    // Busy covers the resolutions started below.
    if (stopping_ || !HasNameServers()) return;
    int64_t now = Clock::Coarse();
    std::vector<std::pair<std::string, DNSHostQuery::IPType>> due;
    auto collect = [&](DNSHostQuery::IPType type) {
        return
            [&, type](const std::string& name, const std::vector<IPAddr>& addrs, int64_t expiry) {
                if (addrs.empty() || expiry <= now || expiry - now > seconds) return;
                due.emplace_back(name, type);
            };
    };
    ipv4_cache_.ForEach(collect(DNSHostQuery::kIPv4));
    ipv6_cache_.ForEach(collect(DNSHostQuery::kIPv6));
    for (const auto& [name, type] : due) {
        // Built as Lookup builds its key, so a refresh joins, or is joined by, a look-up of the
        // same name that asked for this one address family only.
        std::string key = std::string("H") + char('0' + type) + name;
        if (inflight_.count(key)) continue;
        std::vector<std::string> candidates = conf_.SearchCandidates(name);
        if (candidates.empty()) continue;
        // No query is attached: the answer only refreshes the cache through Finish.
        Resolve(key, kKindHost, std::move(candidates),
                {type == DNSHostQuery::kIPv4 ? uint16_t(kDNSTypeA) : uint16_t(kDNSTypeAAAA)}, name,
                IPAddr(), nullptr);
    }
}

void DNSResolver::Resolve(const std::string& key, int kind, std::vector<std::string> candidates,
                          std::vector<uint16_t> qtypes, std::string cache_name,
                          const IPAddr& address, DNSQuery* query) {
    // A joining query adopts the running resolution; the candidates and types given here are then
    // discarded.
    auto it = inflight_.find(key);
    if (it != inflight_.end()) {
        if (query) it->second->AddWaiter(query);
        return;
    }
    auto r = std::make_unique<DNSResolution>(this, key, kind, std::move(candidates),
                                             std::move(qtypes), std::move(cache_name), address);
    DNSResolution* raw = r.get();
    inflight_.emplace(key, std::move(r));
    if (query) raw->AddWaiter(query);
    raw->Start();
}

// The identity check keeps a resolution that is no longer in the map from removing a newer one
// under the same key.
void DNSResolver::Finished(DNSResolution* resolution) {
    auto it = inflight_.find(resolution->key());
    if (it == inflight_.end() || it->second.get() != resolution) return;
    Retire(std::move(it->second));
    inflight_.erase(it);
}

void DNSResolver::Retire(std::unique_ptr<DNSResolution> r) {
    if (r) dead_resolutions_.push_back(std::move(r));
}

void DNSResolver::Retire(std::unique_ptr<DNSTransaction> t) {
    if (t) dead_transactions_.push_back(std::move(t));
}

// Answers at once and returns null for literals, refused names, cache hits, hosts entries and
// missing name servers; otherwise returns a query that the response gets later, unless it is
// aborted first.
DNSHostQuery* DNSResolver::Lookup(std::string_view name, DNSHostQuery::IPType type,
                                  DNSHostResponse* response) {
    Busy busy(this);
    Count(&DNSCounters::lookups);
    std::string asked(name);
    auto answer_now = [&](const std::vector<IPAddr>& addresses) -> DNSHostQuery* {
        response->HostResolved(asked, addresses);
        return nullptr;
    };
    bool want4 = type & DNSHostQuery::kIPv4, want6 = type & DNSHostQuery::kIPv6;
    IPAddr literal;
    if (IPAddr::Parse(name, literal)) {
        bool ok = (literal.IsIPv4() && want4) || (literal.IsIPv6() && want6);
        return answer_now(ok ? std::vector<IPAddr>{literal} : std::vector<IPAddr>());
    }
    if (stopping_ || !IsValidDNSName(name) || NormaliseDNSName(name).empty()) return answer_now({});
    ReloadFilesIfChanged();
    std::string key = CacheKey(name);
    int64_t now = Clock::Coarse();
    const std::vector<IPAddr>* v4 = want4 ? ipv4_cache_.Find(key, now) : nullptr;
    const std::vector<IPAddr>* v6 = want6 ? ipv6_cache_.Find(key, now) : nullptr;
    // A hit needs an entry for every family asked; an empty entry is a cached negative and still
    // counts. Example: both families wanted with only IPv4 cached goes to the network for both A
    // and AAAA.
    if ((!want4 || v4) && (!want6 || v6)) {
        Count(&DNSCounters::cache_hits);
        std::vector<IPAddr> addresses;
        if (v4) addresses = *v4;
        if (v6) addresses.insert(addresses.end(), v6->begin(), v6->end());
        return answer_now(addresses);
    }
    // Hosts entries are looked up by the name as given and are never copied into the caches.
    std::vector<IPAddr> listed = hosts_.Find(name, want4, want6);
    if (!listed.empty()) return answer_now(listed);
    std::vector<std::string> candidates = conf_.SearchCandidates(name);
    if (conf_.nameservers.empty() || candidates.empty()) {
        Count(&DNSCounters::failures);
        return answer_now({});
    }
    std::vector<uint16_t> qtypes;
    if (want4) qtypes.push_back(kDNSTypeA);
    if (want6) qtypes.push_back(kDNSTypeAAAA);
    auto* query = new DNSHostQuery(asked, type, response);
    Resolve(std::string("H") + char('0' + type) + key, kKindHost, std::move(candidates),
            std::move(qtypes), key, IPAddr(), query);
    return query;
}

DNSIPQuery* DNSResolver::Lookup(const IPAddr& address, DNSIPResponse* response) {
    Busy busy(this);
    Count(&DNSCounters::lookups);
    // The cache and the query use the address without its port; the response still gets the
    // address as passed in.
    IPAddr a = address.WithoutPort();
    if (stopping_ || !a.IsSet()) {
        response->IPResolved(address, "");
        return nullptr;
    }
    ReloadFilesIfChanged();
    if (const std::string* name = reverse_cache_.Find(a, Clock::Coarse())) {
        Count(&DNSCounters::cache_hits);
        // The response may change the cache, so it gets a copy rather than a pointer into it.
        std::string copy = *name;
        response->IPResolved(address, copy);
        return nullptr;
    }
    std::string listed = hosts_.FindName(a);
    if (!listed.empty()) {
        response->IPResolved(address, listed);
        return nullptr;
    }
    if (conf_.nameservers.empty()) {
        Count(&DNSCounters::failures);
        response->IPResolved(address, "");
        return nullptr;
    }
    auto* query = new DNSIPQuery(address, response);
    std::string reverse = a.ReverseName();
    // The reverse name is the only candidate; no search list applies.
    Resolve("P" + reverse, kKindAddress, {reverse}, {kDNSTypePTR}, "", a, query);
    return query;
}

DNSServiceQuery* DNSResolver::Lookup(std::string_view service, DNSServiceResponse* response) {
    Busy busy(this);
    Count(&DNSCounters::lookups);
    std::string asked(service);
    if (stopping_ || !IsValidDNSName(service) || NormaliseDNSName(service).empty()) {
        response->ServiceResolved(asked, {});
        return nullptr;
    }
    ReloadFilesIfChanged();
    // Unlike CacheKey, the final dot is dropped, and the single candidate is the normalised name
    // itself: no hosts file and no search list.
    std::string key = NormaliseDNSName(service);
    if (const auto* records = service_cache_.Find(key, Clock::Coarse())) {
        Count(&DNSCounters::cache_hits);
        std::vector<DNSServiceRecord> copy = *records;
        response->ServiceResolved(asked, copy);
        return nullptr;
    }
    if (conf_.nameservers.empty()) {
        Count(&DNSCounters::failures);
        response->ServiceResolved(asked, {});
        return nullptr;
    }
    auto* query = new DNSServiceQuery(asked, response);
    Resolve("S" + key, kKindService, {key}, {kDNSTypeSRV}, key, IPAddr(), query);
    return query;
}

}  // namespace vorn
