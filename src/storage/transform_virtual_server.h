// The file layout of virtual servers. The traffic manager reads the
// listening addresses as one list and the certificates as the names of key
// pair files; the REST API shows three listening properties and references
// to key pairs. This transform converts between the two.
//
// File layout of the certificates:
//   private_key, public_cert        the default pair: its name with
//                                   ".private" / ".public" appended
//   alt_certificates                list of key pair names
//   ssl_sites                       list of host names that have a pair
//                                   of their own
//   ssl_sites!<host>!private_key,   that host's pair, as for the default
//   ssl_sites!<host>!public_cert
//   ssl_sites!<host>!alt_certificates  list of key pair names
// where <host> is stored as table primary keys are (percent-encoded).
#pragma once

#include "storage/resource_config.h"

namespace vorn {

class ResourceConfigVirtualServerKVTransform : public KeyValueTransform {
  public:
    // File layout to REST layout, in this order: address, default pair,
    // alternative pairs, host map.
    void AfterRead(StorageTable& table) const override;
    // REST layout to file layout, in the same order.
    void BeforeWrite(StorageTable& table) const override;

  private:
    // "address" holds "*" (every address), "!"-prefixed traffic IP group
    // names and host names or addresses; it becomes "listen_on_any",
    // "listen_on_traffic_ips" and "listen_on_hosts". A file without
    // "address" leaves the three to their defaults.
    static void ReadAddress(StorageTable& table);
    static void WriteAddress(StorageTable& table);
    // "private_key" (or, without it, "public_cert") names the default pair;
    // it becomes "server_cert_default".
    static void ReadDefaultPair(StorageTable& table);
    static void WriteDefaultPair(StorageTable& table);
    static void ReadAltPair(StorageTable& table);
    static void WriteAltPair(StorageTable& table);
    // "ssl_sites" and the per-site keys become the rows of
    // "server_cert_host_mapping"; per-site keys of a host that "ssl_sites"
    // does not name are dropped.
    static void ReadSSLHostMapTable(StorageTable& table);
    static void WriteSSLHostMapTable(StorageTable& table);
};

}  // namespace vorn
