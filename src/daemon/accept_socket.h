// The listening sockets of the REST port and the admission of connections:
// loopback clients speak plain HTTP, every other client TLS on the same
// port, and a non-empty allow list of addresses and host names decides who
// is served and who gets a refusal on the first request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/future.h"
#include "foundation/ip_addr.h"
#include "foundation/kptr.h"
#include "foundation/multiplexer.h"
#include "foundation/network_socket.h"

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

class AcceptSocket : public MXWorker {
  public:
    AcceptSocket(Multiplexer* mx, unsigned port, const IPAddr& address);
    ~AcceptSocket() override;
    int Start(std::string& error);
    void Read(int fd) override;
    const IPAddr& address() const { return address_; }

    // The allow list; empty admits every client.
    static std::vector<KPtr<WhiteListEntry>> access_whitelist;
    static void SetAllowList(const std::vector<std::string>& entries);
    // True when an entry admits the client by address or by host name.
    static bool Admits(const IPAddr& client, const std::string& host);
    // Installs the administration TLS settings; `changed` when they changed
    // while running.
    static void SetupSSLSockets(bool changed);

  private:
    void ProcessNewConnection(std::unique_ptr<NetworkSocket> socket, const IPAddr& client);
    unsigned port_;
    IPAddr address_;
};

}  // namespace vorn
