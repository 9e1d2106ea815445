/*
 * Wraps one connected descriptor. The constructor records the peer's address text and the local
 * port. Read and Write map recv and send results onto byte counts, kWouldBlock or kError, retrying
 * interrupted calls. Close marks the descriptor gone, so the destructor does not close it a second
 * time.
 */
#include "foundation/network_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

namespace vorn {

std::string AddressText(const sockaddr_storage& addr) {
    char buf[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, buf, sizeof buf);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
        // A v4-mapped address ::ffff:a.b.c.d is printed from its last four bytes as plain a.b.c.d,
        // so such clients compare equal to IPv4 ones, including in PeerIsLoopback.
        if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr))
            inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
    }
    // Any other address family yields an empty string.
    return buf;
}

NetworkSocket::NetworkSocket(int fd) : fd_(fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // When either query fails, peer_ stays empty or local_port_ stays 0.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) peer_ = AddressText(addr);
    len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        if (addr.ss_family == AF_INET)
            local_port_ = ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
        else if (addr.ss_family == AF_INET6)
            local_port_ = ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
    }
}

NetworkSocket::NetworkSocket(int fd, std::string peer, uint16_t local_port)
    : fd_(fd), peer_(std::move(peer)), local_port_(local_port) {}

NetworkSocket::~NetworkSocket() {
    Close();
}

void NetworkSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void NetworkSocket::ShutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool NetworkSocket::PeerIsLoopback() const {
    return peer_ == "127.0.0.1" || peer_ == "::1";
}

void NetworkSocket::SetError(int err) {
    error_ = strerror(err);
}

ssize_t NetworkSocket::Read(char* buf, size_t len) {
    for (;;) {
        ssize_t n = ::recv(fd_, buf, len, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // EAGAIN and EWOULDBLOCK mean no data yet, not a failure, so error_ is left untouched.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        SetError(errno);
        return kError;
    }
}

ssize_t NetworkSocket::Write(const char* buf, size_t len) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE to
        // the process.
        ssize_t n = ::send(fd_, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        SetError(errno);
        return kError;
    }
}

}  // namespace vorn
