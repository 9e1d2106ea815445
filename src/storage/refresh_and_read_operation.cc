/*
 * Fills in, while a pool is being read, the local source address this host would use to reach each
 * node. InternalStart walks the pool's node table. For every row whose "node" field is a string,
 * it asks LocalAddressFor, which connects a throwaway datagram socket to the node's host and reads
 * back the address the kernel bound. The result is added to the row as "source_ip" only when one
 * was found. The action then reports success synchronously.
 */
#include "storage/refresh_and_read_operation.h"

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ip_addr.h"
#include "resource/property_name.h"
#include "resource/resource_property.h"
#include "storage/resource_config.h"

namespace vorn {

namespace {
const PropertyName kNodesTable("basic", "nodes_table");
}  // namespace

RefreshAndReadOperation::RefreshAndReadOperation(ResourceConfig* pool,
                                                 ResourceActionCallback* callback)
    : ResourceAction(pool, callback) {}

std::string RefreshAndReadOperation::LocalAddressFor(std::string_view node) {
    const size_t colon = node.rfind(':');
    if (colon == std::string_view::npos) return {};
    std::string_view host = node.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    IPAddr target;
    // Host names are not resolved; only literal addresses get an answer.
    if (!IPAddr::Parse(host, target)) return {};
    // Connecting a datagram socket sends nothing; it only asks the routing
    // table which local address would be used. Port 9 is a placeholder.
    target.set_port(9);
    sockaddr_storage sa{};
    const socklen_t len = target.ToSockaddr(sa);
    if (len == 0) return {};
    const int fd = socket(sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string answer;
    sockaddr_storage local{};
    socklen_t local_len = sizeof local;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0) {
        IPAddr source;
        if (source.SetFromSockaddr(reinterpret_cast<const sockaddr*>(&local), local_len) &&
            !source.IsAny())
            answer = source.ToString();
    }
    // The socket is closed on every path once it is open, whether or not connect succeeded.
    close(fd);
    return answer;
}

int RefreshAndReadOperation::InternalStart() {
    Resource* pool = GetTarget();
    if (auto* table = dynamic_cast<TableProperty*>(pool->GetProperty(kNodesTable))) {
        const PropertyName field(kNodesTable.Section(), kNodesTable.Key(), "source_ip");
        for (const auto& row : table->GetRows()) {
            const auto* node = dynamic_cast<const StringProperty*>(row->GetField("node"));
            // Rows without a string "node" field are left as they are.
            if (!node) continue;
            std::string source = LocalAddressFor(node->GetValue());
            // Rows with no route or a non-address host get no "source_ip" field at all, rather
            // than an empty one.
            if (!source.empty())
                row->AddField("source_ip", std::make_unique<StringProperty>(field, source));
        }
    }
    ResultSuccess(pool);
    return kSucceeded;
}

}  // namespace vorn
