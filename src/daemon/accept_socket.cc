#include "daemon/accept_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "http/http_connection.h"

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

AcceptSocket::AcceptSocket(Multiplexer* mx, unsigned port, const IPAddr& address)
    : MXWorker(mx), port_(port), address_(address) {}

AcceptSocket::~AcceptSocket() {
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
        IPAddr client;
        client.SetFromSockaddr(reinterpret_cast<sockaddr*>(&sa), len);
        ProcessNewConnection(std::make_unique<NetworkSocket>(fd), client);
    }
}

void AcceptSocket::ProcessNewConnection(std::unique_ptr<NetworkSocket> socket,
                                        const IPAddr& client) {
    if (!socket->PeerIsLoopback()) {
        // Clients off the loopback address must speak TLS, which this build
        // of the port does not offer yet: refuse them rather than serve
        // them in the clear.
        return;
    }
    if (access_whitelist.empty() || Admits(client, "")) {
        HTTPConnection::NewConnection(std::move(socket), nullptr);
        return;
    }
    RestError refusal = rest_errors::kAuthIpRestricted.Make();
    HTTPConnection::NewConnection(std::move(socket), &refusal);
}

void AcceptSocket::SetupSSLSockets(bool) {}

}  // namespace vorn
