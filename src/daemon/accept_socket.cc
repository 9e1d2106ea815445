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

#include "foundation/config_key.h"
#include "foundation/config_section.h"
#include "foundation/dns.h"
#include "foundation/fatal.h"
#include "foundation/log.h"
#include "foundation/rest_error.h"
#include "http/http_connection.h"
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

// The administration TLS settings of the global settings, with the
// defaults of a fresh installation, and where each lands in TLSSettings.
struct AdminKey {
    enum Kind { kBoolean, kUnsigned, kString, kList } kind;
    const char* name;
    unsigned number;   // default of a boolean or a number
    const char* text;  // default of a string or a list
    bool TLSSettings::*flag_field;
    unsigned TLSSettings::*count_field;
    std::string TLSSettings::*words_field;
    bool* flag(TLSSettings& t) const { return &(t.*flag_field); }
    unsigned* count(TLSSettings& t) const { return &(t.*count_field); }
    std::string* words(TLSSettings& t) const { return &(t.*words_field); }
};
constexpr AdminKey Flag(const char* name, bool def, bool TLSSettings::*field) {
    return {AdminKey::kBoolean, name, def, "", field, nullptr, nullptr};
}
constexpr AdminKey Count(const char* name, unsigned def, unsigned TLSSettings::*field) {
    return {AdminKey::kUnsigned, name, def, "", nullptr, field, nullptr};
}
constexpr AdminKey Words(AdminKey::Kind kind, const char* name, const char* def,
                         std::string TLSSettings::*field) {
    return {kind, name, 0, def, nullptr, nullptr, field};
}
const AdminKey kAdminKeys[] = {
    Flag("admin!support_ssl3", false, &TLSSettings::support_ssl3),
    Flag("admin!support_tls1", false, &TLSSettings::support_tls1),
    Flag("admin!support_tls1_1", false, &TLSSettings::support_tls1_1),
    Flag("admin!support_tls1_2", true, &TLSSettings::support_tls1_2),
    Flag("admin!support_tls1_3", true, &TLSSettings::support_tls1_3),
    Words(AdminKey::kString, "admin!ssl3_ciphers", "", &TLSSettings::ssl3_ciphers),
    Words(AdminKey::kString, "admin!ssl_signature_algorithms", "",
          &TLSSettings::ssl_signature_algorithms),
    Words(AdminKey::kList, "admin!ssl_elliptic_curves", "", &TLSSettings::ssl_elliptic_curves),
    Flag("admin!honor_fallback_scsv", true, &TLSSettings::honor_fallback_scsv),
    Flag("admin!insert_extra_fragment", false, &TLSSettings::insert_extra_fragment),
    Words(AdminKey::kString, "admin!ssl3_allow_rehandshake", "safe",
          &TLSSettings::ssl3_allow_rehandshake),
    Count("admin!ssl3_min_rehandshake_interval", 0, &TLSSettings::ssl3_min_rehandshake_interval),
    Count("admin!ssl3_diffie_hellman_key_length", 2048,
          &TLSSettings::ssl3_diffie_hellman_key_length),
    Count("admin!ssl_max_handshake_message_size", 10240,
          &TLSSettings::ssl_max_handshake_message_size),
};
std::vector<std::unique_ptr<ConfigKey>> g_admin_keys;

ConfigSection* SettingsSection() {
    for (ConfigSection* s : ConfigRegistry::Default().Sections())
        if (s->Name() == "settings.cfg") return s;
    return nullptr;
}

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

AcceptSocket::AcceptSocket(Multiplexer* mx, unsigned port, const IPAddr& address)
    : MXWorker(mx), port_(port), address_(address) {}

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
        if (!DNS::GetInstance()) {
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
        HTTPConnection::NewConnection(std::move(socket), nullptr);
        return;
    }
    // An address entry decides at once; only host-name entries need the
    // look-ups.
    bool any_host_entry = false;
    for (const auto& e : access_whitelist) {
        if (e->Match(client)) {
            HTTPConnection::NewConnection(std::move(socket), nullptr);
            return;
        }
        any_host_entry = any_host_entry || dynamic_cast<DomainWhiteListEntry*>(e.get());
    }
    if (!any_host_entry) {
        RestError refusal = rest_errors::kAuthIpRestricted.Make();
        HTTPConnection::NewConnection(std::move(socket), &refusal);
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

void AcceptSocket::DeclareSettings() {
    ConfigSection* s = SettingsSection();
    if (!s) return;
    for (const AdminKey& k : kAdminKeys) {
        // Declaring a key twice is fatal; the settings may one day declare
        // these themselves.
        if (s->FindKey(k.name)) continue;
        switch (k.kind) {
            case AdminKey::kBoolean:
                g_admin_keys.push_back(
                    std::make_unique<BooleanConfigKey>(*s, k.name, k.number != 0));
                break;
            case AdminKey::kUnsigned:
                g_admin_keys.push_back(std::make_unique<UIntConfigKey>(*s, k.name, k.number));
                break;
            case AdminKey::kString:
                g_admin_keys.push_back(std::make_unique<StringConfigKey>(*s, k.name, k.text));
                break;
            case AdminKey::kList:
                g_admin_keys.push_back(
                    std::make_unique<ListConfigKey>(*s, k.name, std::vector<std::string>{}));
                break;
        }
    }
}

TLSSettings AcceptSocket::ReadTLSSettings() {
    TLSSettings t;
    for (const AdminKey& k : kAdminKeys) {
        if (k.kind == AdminKey::kBoolean) *k.flag(t) = k.number != 0;
        if (k.kind == AdminKey::kUnsigned) *k.count(t) = k.number;
        if (k.kind == AdminKey::kString || k.kind == AdminKey::kList) *k.words(t) = k.text;
    }
    const ConfigSection* s = SettingsSection();
    const ConfigFile* f = s ? s->GetFile("settings.cfg") : nullptr;
    if (!f) return t;
    for (const AdminKey& k : kAdminKeys) {
        if (!f->GetValue(k.name)) continue;  // not declared: keep the default
        switch (k.kind) {
            case AdminKey::kBoolean:
                *k.flag(t) = f->GetBoolean(k.name);
                break;
            case AdminKey::kUnsigned:
                *k.count(t) = f->GetUInt(k.name);
                break;
            case AdminKey::kString:
                *k.words(t) = f->GetString(k.name);
                break;
            case AdminKey::kList: {
                std::string joined;
                for (const std::string& w : f->GetList(k.name))
                    joined += (joined.empty() ? "" : ",") + w;
                *k.words(t) = joined;
                break;
            }
        }
    }
    // Stored in seconds; the TLS layer counts milliseconds.
    t.ssl3_min_rehandshake_interval =
        std::min(t.ssl3_min_rehandshake_interval, UINT_MAX / 1000) * 1000;
    return t;
}

void AcceptSocket::SetupSSLSockets(bool) {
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
    DNS::GetInstance()->Resolve(client_)->RegisterAndStart(this, 0);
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
    DNS* dns = DNS::GetInstance();
    if (!dns) {
        Decide("");
        return;
    }
    dns->Resolve(host_, client_.IsIPv4() ? DNSHostQuery::kIPv4 : DNSHostQuery::kIPv6)
        ->RegisterAndStart(this, 1);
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
        HTTPConnection::NewConnection(std::move(socket_), nullptr);
    } else {
        RestError refusal = rest_errors::kAuthIpRestricted.Make();
        HTTPConnection::NewConnection(std::move(socket_), &refusal);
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
