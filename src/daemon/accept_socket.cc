#include "daemon/accept_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "foundation/dns.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "http/http_connection.h"
#include "storage/configd_settings.h"
#include "tls/ssl_key_selector.h"
#include "tls/tls_network_socket.h"
#include "tls/tls_server_context.h"

namespace vorn {

std::vector<KPtr<WhiteListEntry>> AcceptSocket::access_whitelist;

namespace {
// Accepts tried per readiness of a listening socket.
constexpr int kAcceptsPerRead = 16;

int ListenBacklog() {
    int n = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> n;
    return n > 0 ? n : 128;
}

// Numbers the connections waiting for their verdict (wraps).
unsigned g_connection_number = 0;

std::unique_ptr<TLSServerContext> g_tls_context;
// Shared with every TLS connection, which may outlive a reload of the keys.
std::shared_ptr<const SSLKeySelector> g_key_selector;

// Clients on the IPv6 wildcard arrive as IPv4-mapped addresses; the allow
// list and the name service know them by their IPv4 address.
IPAddr ClientAddress(const IPAddr& a) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    IPAddr out = a.WithoutPort();
    if (a.IsIPv6() && memcmp(a.bytes(), kMapped, sizeof kMapped) == 0) {
        const uint8_t* b = a.bytes() + 12;
        out = IPAddr::FromIPv4(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 |
                               b[3]);
    }
    return out;
}

// Only the loopback address itself speaks plain HTTP: anything else on
// 127.0.0.0/8 may be a forwarded or a deliberately bound client.
bool IsLoopbackClient(const IPAddr& a) {
    return (a.IsIPv4() && a.IPv4Value() == 0x7f000001) || (a.IsIPv6() && a.IsLoopback());
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

KPtr<WhiteListEntry> WhiteListEntry::NewWhiteListEntry(const std::string& text) {
    if (text.find('/') != std::string::npos || IPAddr::IsValid(text))
        return KPtr<WhiteListEntry>(new IPWhiteListEntry(text));
    return KPtr<WhiteListEntry>(new DomainWhiteListEntry(text));
}

IPWhiteListEntry::IPWhiteListEntry(const std::string& text) : WhiteListEntry(text) {
    // An entry that does not parse matches nobody.
    IPMask::Parse(text, mask_);
}

bool DomainWhiteListEntry::Match(const std::string& host) const {
    return fnmatch(Lower(text()).c_str(), Lower(host).c_str(), 0) == 0;
}

void AcceptSocket::SetAllowList(const std::vector<std::string>& entries) {
    access_whitelist.clear();
    for (const auto& e : entries) access_whitelist.push_back(WhiteListEntry::NewWhiteListEntry(e));
}

bool AcceptSocket::Admits(const IPAddr& client, const std::string& host) {
    for (const auto& e : access_whitelist)
        if (e->Match(client) || e->Match(host)) return true;
    return false;
}

AcceptSocket::AcceptSocket(const DaemonContext& ctx, unsigned port, const IPAddr& address)
    : MXWorker(ctx.mx), ctx_(ctx), port_(port), address_(address) {}

AcceptSocket::~AcceptSocket() {
    pending_.clear();
    if (fd_ >= 0) mx_->Close(fd_);
}

int AcceptSocket::Start(std::string& error) {
    sockaddr_storage sa{};
    IPAddr bind_to = address_;
    bind_to.set_port(uint16_t(port_));
    socklen_t len = bind_to.ToSockaddr(sa);
    int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd >= 0 && address_.IsIPv6() && address_.IsAny()) {
        // The IPv6 wildcard takes IPv4 clients too.
        int zero = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), len) < 0 ||
        listen(fd, ListenBacklog()) < 0) {
        error = "Failed to bind to port " + std::to_string(port_) + ", error: " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        error = std::string("Failed to make socket non-blocking, error: ") + strerror(errno);
        close(fd);
        return -1;
    }
    mx_->Add(this, fd, kMXRead);
    return 0;
}

void AcceptSocket::Read(int) {
    for (int i = 0; i < kAcceptsPerRead; ++i) {
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EBADF || errno == EINVAL) VORN_FATAL("Accept Socket Closed");
            return;  // nothing more to accept now, or a transient failure
        }
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0)
            VORN_FATAL("System does not support non-blocking sockets");
        // Without the resolver (shutting down) nobody can be judged.
        if (!ctx_.dns) {
            close(fd);
            continue;
        }
        IPAddr client;
        client.SetFromSockaddr(reinterpret_cast<sockaddr*>(&sa), len);
        client = ClientAddress(client);
        std::unique_ptr<NetworkSocket> socket;
        if (IsLoopbackClient(client))
            socket = std::make_unique<NetworkSocket>(fd);
        else if (!(socket = CreateSSLSocket(fd)))
            continue;
        ProcessNewConnection(std::move(socket), client);
    }
}

void AcceptSocket::ProcessNewConnection(std::unique_ptr<NetworkSocket> socket,
                                        const IPAddr& client) {
    if (access_whitelist.empty()) {
        HTTPConnection::NewConnection(ctx_, std::move(socket), nullptr);
        return;
    }
    // An address entry decides at once; only host-name entries need the
    // look-ups.
    bool any_host_entry = false;
    for (const auto& e : access_whitelist) {
        if (e->Match(client)) {
            HTTPConnection::NewConnection(ctx_, std::move(socket), nullptr);
            return;
        }
        any_host_entry = any_host_entry || dynamic_cast<DomainWhiteListEntry*>(e.get());
    }
    if (!any_host_entry) {
        RestError refusal = rest_errors::kAuthIpRestricted.Make();
        HTTPConnection::NewConnection(ctx_, std::move(socket), &refusal);
        return;
    }
    unsigned number = ++g_connection_number;
    auto pending =
        std::make_unique<PendingConnection>(this, mx_, number, std::move(socket), client);
    PendingConnection* p = pending.get();
    pending_[number] = std::move(pending);
    p->Start();
}

void AcceptSocket::PendingDone(unsigned number) {
    auto it = pending_.find(number);
    if (it == pending_.end()) return;
    // It is inside one of its own callbacks: the loop frees it afterwards.
    mx_->DeferDelete(it->second.release());
    pending_.erase(it);
}

std::unique_ptr<NetworkSocket> AcceptSocket::CreateSSLSocket(int fd) {
    if (!g_tls_context || !g_key_selector) {
        close(fd);
        return nullptr;
    }
    std::string error;
    auto socket = TLSNetworkSocket::NewServerSocket(fd, *g_tls_context, g_key_selector, error);
    if (!socket) Error(WARN, "Could not start TLS on a REST API connection: " + error, "restssl");
    return socket;
}

void AcceptSocket::SetKeyPairs(const X509_KeyPair& admin, const X509_KeyPair& control) {
    g_key_selector = std::make_shared<const SSLKeySelector>(admin, control);
}

TLSSettings AcceptSocket::ReadTLSSettings() {
    using S = ConfigDSettings;
    TLSSettings t;
    t.support_ssl3 = S::AdminSupportSSL3();
    t.support_tls1 = S::AdminSupportTLS1();
    t.support_tls1_1 = S::AdminSupportTLS1_1();
    t.support_tls1_2 = S::AdminSupportTLS1_2();
    t.support_tls1_3 = S::AdminSupportTLS1_3();
    t.ssl3_ciphers = S::AdminCiphers();
    t.ssl_signature_algorithms = S::AdminSignatureAlgorithms();
    for (const std::string& curve : S::AdminEllipticCurves())
        t.ssl_elliptic_curves += (t.ssl_elliptic_curves.empty() ? "" : ",") + curve;
    t.honor_fallback_scsv = S::AdminHonorFallbackSCSV();
    t.insert_extra_fragment = S::AdminInsertExtraFragment();
    t.ssl3_allow_rehandshake = S::AdminAllowRehandshake();
    // Stored in seconds; the TLS layer counts milliseconds.
    t.ssl3_min_rehandshake_interval =
        std::min(S::AdminMinRehandshakeInterval(), UINT_MAX / 1000) * 1000;
    t.ssl3_diffie_hellman_key_length = S::AdminDHKeyLength();
    t.ssl_max_handshake_message_size = S::AdminMaxHandshakeMessageSize();
    return t;
}

void AcceptSocket::SetupSSLSockets() {
    // A change of settings needs no flush of the session cache: the settings
    // form the server's session context, so no session made under other
    // settings is resumed. This process keeps no client sessions of the
    // REST port's own.
    TLSSettings settings = ReadTLSSettings();
    std::string error;
    if (!g_tls_context) {
        g_tls_context = TLSServerContext::Create(settings, nullptr, error);
        if (!g_tls_context) Error(SERIOUS, "The REST API cannot offer TLS: " + error, "restssl");
        return;
    }
    if (g_tls_context->SetGlobalTlsOptions(settings, error) != 0)
        Error(SERIOUS, "The REST API's TLS settings could not be applied: " + error, "restssl");
}

void AcceptSocket::FreeSSLSockets() {
    g_tls_context.reset();
    g_key_selector.reset();
}

PendingConnection::PendingConnection(AcceptSocket* owner, Multiplexer* mx, unsigned number,
                                     std::unique_ptr<NetworkSocket> socket, const IPAddr& client)
    : MXWorker(mx), owner_(owner), number_(number), socket_(std::move(socket)), client_(client) {}

PendingConnection::~PendingConnection() {
    if (fd_ >= 0) mx_->Remove(fd_);
}

void PendingConnection::Start() {
    mx_->Add(this, socket_->fd(), kMXRead);
    owner_->ctx_.dns->Resolve(client_)->RegisterAndStart(*owner_->ctx_.queue, this, 0);
}

void PendingConnection::Read(int fd) {
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop();
        return;
    }
    // The client has spoken; what it said waits for the connection's
    // handler, and the descriptor would stay readable until then.
    if (n > 0) mx_->Register3(fd, 0);
}

void PendingConnection::Except(int) {
    Drop();
}

void PendingConnection::FutureComplete(const Future<std::string>&, int, const std::string& name) {
    if (done_) return;
    if (name.empty()) {
        Decide("");
        return;
    }
    host_ = name;
    DNS* dns = owner_->ctx_.dns;
    if (!dns) {
        Decide("");
        return;
    }
    dns->Resolve(host_, client_.IsIPv4() ? DNSHostQuery::kIPv4 : DNSHostQuery::kIPv6)
        ->RegisterAndStart(*owner_->ctx_.queue, this, 1);
}

void PendingConnection::FutureFailed(const Future<std::string>&, int, int, std::string_view) {
    Decide("");
}

void PendingConnection::FutureComplete(const Future<std::vector<IPAddr>>&, int,
                                       const std::vector<IPAddr>& addresses) {
    bool confirmed = false;
    for (const IPAddr& a : addresses) confirmed = confirmed || a.SameAddress(client_);
    Decide(confirmed ? host_ : "");
}

void PendingConnection::FutureFailed(const Future<std::vector<IPAddr>>&, int, int,
                                     std::string_view) {
    Decide("");
}

void PendingConnection::Decide(const std::string& host) {
    if (done_) return;
    Finish();
    // The list may have changed while the look-ups ran: judge by the one in
    // force now (an empty list admits everyone).
    if (AcceptSocket::access_whitelist.empty() || AcceptSocket::Admits(client_, host)) {
        HTTPConnection::NewConnection(owner_->ctx_, std::move(socket_), nullptr);
    } else {
        RestError refusal = rest_errors::kAuthIpRestricted.Make();
        HTTPConnection::NewConnection(owner_->ctx_, std::move(socket_), &refusal);
    }
    owner_->PendingDone(number_);
}

void PendingConnection::Finish() {
    done_ = true;
    if (fd_ >= 0) mx_->Remove(fd_);
    // A look-up still running is of no use any more.
    FutureCallback<std::string>::CancelFutures();
    FutureCallback<std::vector<IPAddr>>::CancelFutures();
}

void PendingConnection::Drop() {
    if (done_) return;
    Finish();
    socket_.reset();
    owner_->PendingDone(number_);
}

}  // namespace vorn
