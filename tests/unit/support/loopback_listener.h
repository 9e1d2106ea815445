// Listening TCP sockets and free ports on 127.0.0.1 at ports the kernel
// picks, for tests that play a server to the daemon's clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

// The non-blocking listening descriptor, with its port in `port`; -1 when
// the socket cannot be made.
inline int ListenOnLoopback(unsigned& port, int backlog = 8) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
inline unsigned FreeLoopbackPort() {
    unsigned port = 0;
    int fd = ListenOnLoopback(port, 1);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace vorn
