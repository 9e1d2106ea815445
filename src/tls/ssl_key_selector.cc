/*
 * Picks the control pair only for an exact, case-insensitive match of the requested server name,
 * otherwise the administration pair, and installs it on the connection.
 */
#include "tls/ssl_key_selector.h"

#include <strings.h>

namespace vorn {

const X509_KeyPair& SSLKeySelector::Select(std::string_view server_name) const {
    if (server_name.size() == kControlServerName.size() &&
        strncasecmp(server_name.data(), kControlServerName.data(), server_name.size()) == 0)
        return control_;
    return admin_;
}

int SSLKeySelector::SSL_HaveClientHello(::SSL* ssl, std::string_view server_name) const {
    return Select(server_name).SetAsServerKeyPair(ssl);
}

}  // namespace vorn
