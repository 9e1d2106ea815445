/*
 * Converts a virtual server's settings between the traffic manager's file keys and the REST API's
 * keys, in four independent steps for each direction. Each read step takes its file keys out of
 * the table with TakeStorageKey or TakeRowKeys and puts the REST keys in their place; each write
 * step does the reverse. After either pass, only one layout's keys for these settings remain. Key
 * pair names become file names by appending ".private" or ".public", and come back by stripping
 * those suffixes. The table is the only state the steps share.
 */
#include "storage/transform_virtual_server.h"

#include <string>
#include <vector>

#include "foundation/value_codec.h"
#include "storage/transform_keys.h"

namespace vorn {

namespace {

constexpr std::string_view kAddress = "address";
constexpr std::string_view kListenOnAny = "listen_on_any";
constexpr std::string_view kListenOnTrafficIPs = "listen_on_traffic_ips";
constexpr std::string_view kListenOnHosts = "listen_on_hosts";

constexpr std::string_view kPrivateKey = "private_key";
constexpr std::string_view kPublicCert = "public_cert";
constexpr std::string_view kPrivateSuffix = ".private";
constexpr std::string_view kPublicSuffix = ".public";
constexpr std::string_view kDefaultPair = "server_cert_default";

constexpr std::string_view kAltFile = "alt_certificates";
constexpr std::string_view kAltPairs = "server_cert_alt_certificates";

constexpr std::string_view kSites = "ssl_sites";
constexpr std::string_view kSitePrefix = "ssl_sites!";
constexpr std::string_view kHostMapPrefix = "server_cert_host_mapping!";
constexpr std::string_view kCertificateField = "certificate";
constexpr std::string_view kAltField = "alt_certificates";

// Removes the suffix only when the text ends with it: "web.private" with ".private" gives "web",
// while "web.pem" comes back unchanged.
std::string StripSuffix(std::string text, std::string_view suffix) {
    if (text.size() >= suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) == 0)
        text.resize(text.size() - suffix.size());
    return text;
}

// The key pair named by a "private_key" / "public_cert" couple of file
// values; the private key's file is the one that identifies the pair, the
// certificate's serves when only it is given.
std::string PairName(const std::string* private_key, const std::string* public_cert) {
    if (private_key) return StripSuffix(*private_key, kPrivateSuffix);
    if (public_cert) return StripSuffix(*public_cert, kPublicSuffix);
    return {};
}

std::string Concat(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

}  // namespace

// For example, "* !tip1 example.com" gives listen_on_any true, listen_on_traffic_ips "tip1" and
// listen_on_hosts "example.com".
void ResourceConfigVirtualServerKVTransform::ReadAddress(StorageTable& table) {
    std::string value;
    if (!TakeStorageKey(table, kAddress, value)) return;
    bool any = false;
    std::vector<std::string> traffic_ips, hosts;
    for (std::string& element : ReadListValue(kAddress, value)) {
        if (element == "*") {
            any = true;
        } else if (element[0] == '!') {
            // A lone "!" names no group and is dropped rather than adding an empty name.
            if (element.size() > 1) traffic_ips.push_back(element.substr(1));
        } else {
            hosts.push_back(std::move(element));
        }
    }
    // All three keys are written whenever "address" existed, so an address holding only hosts sets
    // listen_on_any to false explicitly instead of leaving the default.
    table[std::string(kListenOnAny)] = FormatConfigBoolean(any);
    table[std::string(kListenOnTrafficIPs)] = JoinConfigList(traffic_ips);
    table[std::string(kListenOnHosts)] = JoinConfigList(hosts);
}

void ResourceConfigVirtualServerKVTransform::WriteAddress(StorageTable& table) {
    // The schema stores all three even at their defaults, so a written
    // file always says where the server listens.
    std::string any_text, traffic_ips, hosts;
    const bool has_any = TakeStorageKey(table, kListenOnAny, any_text);
    const bool has_traffic_ips = TakeStorageKey(table, kListenOnTrafficIPs, traffic_ips);
    const bool has_hosts = TakeStorageKey(table, kListenOnHosts, hosts);
    // A table holding none of the three writes no "address" at all; when only some are present,
    // the missing ones contribute empty texts.
    if (!has_any && !has_traffic_ips && !has_hosts) return;
    bool any = false;
    ParseConfigBoolean(any_text, any);
    std::vector<std::string> elements;
    // Elements go out as "*", then "!"-prefixed groups, then hosts, which is the form ReadAddress
    // splits apart again.
    if (any) elements.emplace_back("*");
    for (const std::string& name : ReadListValue(kListenOnTrafficIPs, traffic_ips))
        elements.push_back("!" + name);
    for (std::string& host : ReadListValue(kListenOnHosts, hosts))
        elements.push_back(std::move(host));
    table[std::string(kAddress)] = JoinConfigList(elements);
}

void ResourceConfigVirtualServerKVTransform::ReadDefaultPair(StorageTable& table) {
    std::string private_key, public_cert;
    // Both keys are taken out even when only one decides the name, so neither survives in the REST
    // layout; for example, "web.private" with "other.public" gives "web".
    const bool has_private = TakeStorageKey(table, kPrivateKey, private_key);
    const bool has_public = TakeStorageKey(table, kPublicCert, public_cert);
    std::string name =
        PairName(has_private ? &private_key : nullptr, has_public ? &public_cert : nullptr);
    // An empty name, whether because both keys are absent or because a key was exactly ".private",
    // leaves "server_cert_default" unset.
    if (!name.empty()) table[std::string(kDefaultPair)] = std::move(name);
}

void ResourceConfigVirtualServerKVTransform::WriteDefaultPair(StorageTable& table) {
    std::string name;
    // The key is removed even when empty, and then no pair file names are written.
    if (!TakeStorageKey(table, kDefaultPair, name) || name.empty()) return;
    // The name "web" becomes "web.private" and "web.public".
    table[std::string(kPrivateKey)] = Concat(name, kPrivateSuffix);
    table[std::string(kPublicCert)] = Concat(name, kPublicSuffix);
}

void ResourceConfigVirtualServerKVTransform::ReadAltPair(StorageTable& table) {
    std::string value;
    // The list is renamed with its value kept as is; WriteAltPair does the same in reverse.
    if (TakeStorageKey(table, kAltFile, value)) table[std::string(kAltPairs)] = std::move(value);
}

void ResourceConfigVirtualServerKVTransform::WriteAltPair(StorageTable& table) {
    std::string value;
    if (TakeStorageKey(table, kAltPairs, value)) table[std::string(kAltFile)] = std::move(value);
}

void ResourceConfigVirtualServerKVTransform::ReadSSLHostMapTable(StorageTable& table) {
    // "ssl_sites" alone decides which rows exist; table keys a file may
    // hold from elsewhere are not trusted to describe them.
    TakeRowKeys(table, kHostMapPrefix);
    // The per-site keys are grouped by host. Rows for hosts that "ssl_sites" does not list are
    // discarded with this map at the end of the function.
    StorageRows sites = TakeRowKeys(table, kSitePrefix);
    std::string list;
    // Without "ssl_sites", the site keys just taken out are dropped and no rows are made.
    if (!TakeStorageKey(table, kSites, list)) return;
    for (const std::string& host : ReadListValue(kSites, list)) {
        // operator[] gives an empty row for a listed host that has no keys, so both lookups below
        // miss and the fields come out empty.
        const RowFields& fields = sites[host];
        auto private_key = fields.find(std::string(kPrivateKey));
        auto public_cert = fields.find(std::string(kPublicCert));
        // Every field is given, empty when the file has none, so that a host
        // without a pair of its own keeps a complete row.
        table[RowKey(kHostMapPrefix, host, kCertificateField)] =
            PairName(private_key == fields.end() ? nullptr : &private_key->second,
                     public_cert == fields.end() ? nullptr : &public_cert->second);
        // The alternative list is copied as text; it is not split.
        auto alt = fields.find(std::string(kAltField));
        table[RowKey(kHostMapPrefix, host, kAltField)] =
            alt == fields.end() ? std::string() : alt->second;
    }
}

void ResourceConfigVirtualServerKVTransform::WriteSSLHostMapTable(StorageTable& table) {
    std::vector<std::string> hosts;
    // Every row puts its host in "ssl_sites", even a row whose fields are both empty; hosts are
    // listed in the order TakeRowKeys yields them.
    for (const auto& [host, fields] : TakeRowKeys(table, kHostMapPrefix)) {
        hosts.push_back(host);
        auto certificate = fields.find(std::string(kCertificateField));
        // An empty certificate writes no pair keys, and ReadSSLHostMapTable reads that back as an
        // empty certificate.
        if (certificate != fields.end() && !certificate->second.empty()) {
            table[RowKey(kSitePrefix, host, kPrivateKey)] =
                Concat(certificate->second, kPrivateSuffix);
            table[RowKey(kSitePrefix, host, kPublicCert)] =
                Concat(certificate->second, kPublicSuffix);
        }
        auto alt = fields.find(std::string(kAltField));
        if (alt != fields.end() && !alt->second.empty())
            table[RowKey(kSitePrefix, host, kAltField)] = alt->second;
    }
    // "ssl_sites" is written only when at least one row existed.
    if (!hosts.empty()) table[std::string(kSites)] = JoinConfigList(hosts);
}

void ResourceConfigVirtualServerKVTransform::AfterRead(StorageTable& table) const {
    ReadAddress(table);
    ReadDefaultPair(table);
    ReadAltPair(table);
    ReadSSLHostMapTable(table);
}

void ResourceConfigVirtualServerKVTransform::BeforeWrite(StorageTable& table) const {
    WriteAddress(table);
    WriteDefaultPair(table);
    WriteAltPair(table);
    WriteSSLHostMapTable(table);
}

}  // namespace vorn
