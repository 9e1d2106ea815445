// A TLS connection over a connected, non-blocking socket descriptor, as a
// server (made by TLSServerContext) or a client (made by TLSClientContext).
//
// Nothing here blocks: every operation does what the socket allows now and
// says what it waits for. The caller owns the descriptor and its
// multiplexer registration; after an operation that did not complete it
// registers for GetSocketIOState() and calls the operation again when the
// descriptor is ready. The descriptor is never closed here. Writing to a
// socket whose peer has gone raises SIGPIPE, which the daemon ignores.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vorn {

class SSLKeySelector;

enum class TLSResult {
    kOk,         // done
    kWantRead,   // call again when the descriptor is readable
    kWantWrite,  // call again when the descriptor is writable
    kClosed,     // the peer ended the connection (Read only)
    kError,      // the connection is unusable; see ErrorText()
};

const char* TLSResultName(TLSResult result);

class TLSSocket {
  public:
    TLSSocket(const TLSSocket&) = delete;
    TLSSocket& operator=(const TLSSocket&) = delete;
    ~TLSSocket();

    // Drives the handshake. Read and Write drive it too, so calling this is
    // needed only to finish the handshake before any data moves.
    TLSResult Handshake();
    // Reads up to `size` bytes of application data into `buffer`; on kOk
    // `got` is at least 1. Data may remain inside the connection after a
    // read (Pending() > 0); the descriptor will not signal it, so read again
    // before waiting.
    TLSResult Read(void* buffer, size_t size, size_t& got);
    // Writes some of `data`; on kOk `written` bytes (at least 1) were taken.
    // After kWantWrite or kWantRead, call again with at least the bytes not
    // yet taken (the buffer may move).
    TLSResult Write(const void* data, size_t size, size_t& written);
    // Sends this side's closing alert; kOk once it has been sent. It does
    // not wait for the peer's. A connection destroyed after its handshake
    // without this alert leaves its session unresumable.
    TLSResult Shutdown();

    // The events the connection waits for after the last operation that did
    // not complete: kMXRead, kMXWrite (multiplexer.h), or 0 when the last
    // operation completed and the connection waits for nothing. Before the
    // first operation a server waits to read and a client to write.
    int GetSocketIOState() const { return want_; }

    bool HandshakeDone() const;
    size_t Pending() const;
    // Why the connection failed, once an operation answered kError.
    const std::string& ErrorText() const { return error_; }
    // Server: the name the client asked for in its last hello ("" if none).
    const std::string& ServerName() const { return server_name_; }
    // "TLSv1.2", "TLSv1.3", ... once the handshake is done.
    std::string Version() const;
    int VersionNumber() const;
    std::string CipherName() const;
    bool SessionReused() const;
    // The DER of the certificate the peer presented, "" if none.
    std::string PeerCertificateDER() const;

    int fd() const { return fd_; }
    ::SSL* native() const { return ssl_; }

  private:
    friend class TLSServerContext;
    friend class TLSClientContext;

    TLSSocket(::SSL* ssl, int fd, bool server);
    TLSResult Finish(int ret, bool handshaking);

    // Library callbacks; the contexts install them.
    static int OnClientHello(::SSL* ssl, int* alert, void* arg);
    static void OnInfo(const ::SSL* ssl, int where, int ret);
    static int VerifyPinned(X509_STORE_CTX* store, void* arg);

    ::SSL* ssl_;
    int fd_;
    bool server_;
    bool failed_ = false;
    int want_;
    std::string error_;
    std::string server_name_;
    std::shared_ptr<const SSLKeySelector> selector_;
    unsigned handshakes_done_ = 0;
    std::chrono::steady_clock::time_point last_handshake_{};
};

}  // namespace vorn
