// A connected, non-blocking stream socket as the HTTP layer sees it. The
// plain form moves bytes straight through the descriptor; the TLS form
// (in tls/) runs its handshake and records underneath the same calls.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vorn {

class NetworkSocket {
  public:
    enum : ssize_t { kWouldBlock = -2, kError = -1 };

    // Takes over the descriptor.
    explicit NetworkSocket(int fd);
    virtual ~NetworkSocket();
    NetworkSocket(const NetworkSocket&) = delete;
    NetworkSocket& operator=(const NetworkSocket&) = delete;

    int fd() const { return fd_; }
    // Bytes read (> 0), 0 at the end of the stream, kWouldBlock, or kError
    // with ErrorText().
    virtual ssize_t Read(char* buf, size_t len);
    // Bytes written (> 0), kWouldBlock, or kError with ErrorText().
    virtual ssize_t Write(const char* buf, size_t len);
    // The multiplexer events to wait for, given what the caller wants to do
    // next (a TLS socket may need the other direction to make progress).
    virtual int GetSocketIOState(int wanted) const { return wanted; }
    // True when the socket holds decoded input that the descriptor will not
    // signal (TLS records already read).
    virtual bool HasPendingInput() const { return false; }
    virtual bool IsTLS() const { return false; }
    // Closes the descriptor now; further calls fail.
    virtual void Close();
    // Ends the sending direction (the peer reads the end of the stream)
    // while input can still be read.
    virtual void ShutdownWrite();

    const std::string& ErrorText() const { return error_; }
    // The client's address in text form ("127.0.0.1", "::1").
    const std::string& PeerAddress() const { return peer_; }
    uint16_t LocalPort() const { return local_port_; }
    // True for 127.0.0.1 and ::1, whose clients speak plain HTTP.
    bool PeerIsLoopback() const;

  protected:
    // A socket that is not a descriptor of this process (a stand-in in
    // memory): the addresses are given instead of asked of the system.
    NetworkSocket(int fd, std::string peer, uint16_t local_port);
    void SetError(int err);
    int fd_;
    std::string error_;

  private:
    std::string peer_;
    uint16_t local_port_ = 0;
};

// "a.b.c.d" or the IPv6 text of an address (mapped IPv4 shown as IPv4).
std::string AddressText(const sockaddr_storage& addr);

}  // namespace vorn
