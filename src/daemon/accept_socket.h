// The listening sockets of the REST port and the admission of connections:
// loopback clients speak plain HTTP, every other client TLS on the same
// port, and a non-empty allow list of addresses and host names decides who
// is served and who gets a refusal on the first request. A host name counts
// only when it is forward-confirmed: the client's address resolves to it
// and it resolves back to the client's address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/ip_addr.h"
#include "foundation/kptr.h"
#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"
#include "tls/tls_settings.h"
#include "tls/x509_key_pair.h"

namespace vorn {

class WhiteListEntry : public RefCounted {
  public:
    explicit WhiteListEntry(std::string text) : text_(std::move(text)) {}
    virtual bool Match(const IPAddr& address) const = 0;
    virtual bool Match(const std::string& host) const = 0;
    const std::string& text() const { return text_; }
    // An address entry when the text holds '/' or is an address, else a
    // host-name pattern.
    static KPtr<WhiteListEntry> NewWhiteListEntry(const std::string& text);

  private:
    std::string text_;
};

class IPWhiteListEntry : public WhiteListEntry {
  public:
    explicit IPWhiteListEntry(const std::string& text);
    bool Match(const IPAddr& address) const override { return mask_.Match(address); }
    bool Match(const std::string&) const override { return false; }

  private:
    IPMask mask_;
};

class DomainWhiteListEntry : public WhiteListEntry {
  public:
    using WhiteListEntry::WhiteListEntry;
    bool Match(const IPAddr&) const override { return false; }
    // Shell-style wildcards, compared without regard to case.
    bool Match(const std::string& host) const override;
};

class AcceptSocket;

// An accepted connection that waits for the allow list's verdict on its
// host name: the reverse look-up of the client's address, then the forward
// look-up of that name, which must give the client's address back before
// the name counts (anyone who controls the reverse zone of their own
// addresses can make them look up as any name they like). The descriptor
// is watched meanwhile, so that a client that gives up is dropped at once.
class PendingConnection : public MXWorker,
                          public FutureCallback<std::string>,
                          public FutureCallback<std::vector<IPAddr>>,
                          public Deletable {
  public:
    PendingConnection(AcceptSocket* owner, Multiplexer* mx, unsigned number,
                      std::unique_ptr<NetworkSocket> socket, const IPAddr& client);
    ~PendingConnection() override;
    // Starts the look-ups; the verdict always comes later, from the loop.
    void Start();

    void Read(int fd) override;
    void Except(int fd) override;
    void FutureComplete(const Future<std::string>&, int, const std::string& name) override;
    void FutureFailed(const Future<std::string>&, int, int, std::string_view) override;
    void FutureComplete(const Future<std::vector<IPAddr>>&, int,
                        const std::vector<IPAddr>& addresses) override;
    void FutureFailed(const Future<std::vector<IPAddr>>&, int, int, std::string_view) override;

  private:
    // Hands the connection over, admitted when an entry matches `host`
    // (empty when the client has no confirmed name), else with a refusal.
    void Decide(const std::string& host);
    // Ends without a connection (the client went away).
    void Drop();
    // Stops watching the descriptor and cancels the look-ups.
    void Finish();

    AcceptSocket* owner_;
    unsigned number_;
    std::unique_ptr<NetworkSocket> socket_;
    IPAddr client_;
    std::string host_;  // the reverse name, until it is confirmed
    bool done_ = false;
};

class AcceptSocket : public MXWorker {
  public:
    // Connections it accepts are served with `ctx`, which outlives it.
    AcceptSocket(const DaemonContext& ctx, unsigned port, const IPAddr& address);
    // Closes the listening socket and drops the connections still waiting
    // for their verdict.
    ~AcceptSocket() override;
    int Start(std::string& error);
    // Accepts up to 16 connections: loopback clients (127.0.0.1, ::1) speak
    // plain HTTP, every other client TLS.
    void Read(int fd) override;
    const IPAddr& address() const { return address_; }

    // The allow list; empty admits every client.
    static std::vector<KPtr<WhiteListEntry>> access_whitelist;
    static void SetAllowList(const std::vector<std::string>& entries);
    // True when an entry admits the client by address or by host name.
    static bool Admits(const IPAddr& client, const std::string& host);

    // The key pairs that TLS connections present from now on (the control
    // pair to clients that ask for the cluster's own server name).
    static void SetKeyPairs(const X509_KeyPair& admin, const X509_KeyPair& control);
    // The administration TLS settings (admin!...) in force now, defaults
    // included, as the daemon's settings table reads them.
    static TLSSettings ReadTLSSettings();
    // Puts the administration TLS settings in force for connections
    // accepted from now on, at start-up and after each change.
    static void SetupSSLSockets();
    // Releases the TLS context and the key pairs' selector (shut-down).
    static void FreeSSLSockets();

  private:
    friend class PendingConnection;
    // The TLS server socket over an accepted descriptor, or null (the
    // descriptor closed) when TLS is not set up or the library fails.
    static std::unique_ptr<NetworkSocket> CreateSSLSocket(int fd);
    void ProcessNewConnection(std::unique_ptr<NetworkSocket> socket, const IPAddr& client);
    // A pending connection has handed its socket on or given up.
    void PendingDone(unsigned number);

    const DaemonContext& ctx_;
    unsigned port_;
    IPAddr address_;
    std::map<unsigned, std::unique_ptr<PendingConnection>> pending_;
};

}  // namespace vorn
