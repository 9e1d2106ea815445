#include "resource/resource_hierarchy.h"

#include "schema/config_types.h"

#include <array>

#include "foundation/log.h"
#include "resource/resource_dir.h"
#include "resource/resource_key_value.h"
#include "resource/resource_path.h"
#include "resource/resource_symlink.h"

namespace vorn {

namespace {

using enum TypeStorage;

// clang-format off
constexpr std::array kTypes = {
    TypeInfo{"action_programs", "ResourceActionProgram", "actionprogs", kRawFiles, "actionprogs", "Extra_Files:Action_Programs"},
    TypeInfo{"actions", "ResourceAlertingAction", "actions", kKeyValue, "", "Alerting"},
    TypeInfo{"appliance/nat", "ResourceNATConfiguration", "appliance/nat.cfg", kSingleFile, "appliance/nat.cfg", "Networking"},
    TypeInfo{"application_firewall", "ResourceApplicationFirewall", "vornafm.conf", kSingleFile, "vornafm.conf", "AFM"},
    TypeInfo{"sprintel/profiles", "ResourceWebAcceleratorProfile", "sprintel/profiles", kKeyValue, "", "Sprintel:Sprintel_Profiles"},
    TypeInfo{"sprintel/scopes", "ResourceSprintelApplicationScope", "sprintel/scopes", kKeyValue, "", "Sprintel:URL_Sets"},
    TypeInfo{"bandwidth", "ResourceBandwidthClass", "bandwidth", kKeyValue, "", "Bandwidth"},
    TypeInfo{"bgpneighbors", "ResourceBGPNeighbor", "bgpneighbors", kKeyValue, "", "Fault_Tolerance:BGP_Neighbors"},
    TypeInfo{"cloud_api_credentials", "ResourceCloudCredentials", "cloudcredentials", kKeyValue, "cloudcredentials", "Cloud_Credentials"},
    TypeInfo{"custom", "ResourceCustomconfigurationset", "custom", kKeyValue, "", "Custom"},
    TypeInfo{"dns_server/zone_files", "ResourceDNSZoneFile", "dnsserver/zonefiles", kRawFiles, "dnsserver/zonefiles", "GLB_Services"},
    TypeInfo{"dns_server/zones", "ResourceDNSZone", "dnsserver/zones", kKeyValue, "dnsserver/zones", "GLB_Services"},
    TypeInfo{"event_types", "ResourceEventType", "events", kKeyValue, "events", "Alerting"},
    TypeInfo{"extra_files", "ResourceExtraFile", "extra", kRawFiles, "extra", "Extra_Files:Miscellaneous_Files"},
    TypeInfo{"glb_services", "ResourceGLBService", "services", kKeyValue, "services", "GLB_Services"},
    TypeInfo{"global_settings", "ResourceGlobalSettings", "settings.cfg", kSingleFile, "settings.cfg", "Global_Settings"},
    TypeInfo{"kerberos/keytabs", "ResourceKerberosKeytab", "kerberos/keytabs", kRawFiles, "", "Kerberos:Kerberos_Keytabs"},
    TypeInfo{"kerberos/krb5confs", "ResourceKerberosConfigurationFile", "kerberos/krb5confs", kRawFiles, "", "Kerberos:krb5confs"},
    TypeInfo{"kerberos/principals", "ResourceKerberosPrincipal", "kerberos/principals", kKeyValue, "", "Kerberos:Kerberos_Principals"},
    TypeInfo{"locations", "ResourceLocation", "locations", kKeyValue, "", "Locations"},
    TypeInfo{"log_export", "ResourceLogExport", "log_export", kKeyValue, "", "Analytics_Export:Log_Files"},
    TypeInfo{"monitor_scripts", "ResourceMonitorProgram", "scripts", kRawFiles, "scripts", "Extra_Files:ExternProgMonitors"},
    TypeInfo{"monitors", "ResourceMonitor", "monitors", kKeyValue, "", "Monitors"},
    TypeInfo{"persistence", "ResourceSessionPersistenceClass", "persistence", kKeyValue, "", "Persistence"},
    TypeInfo{"pools", "ResourcePool", "pools", kKeyValue, "", "Pools"},
    TypeInfo{"protection", "ResourceProtectionClass", "protection", kKeyValue, "", "Service_Protection"},
    TypeInfo{"rate", "ResourceRateShapingClass", "rate", kKeyValue, "", "Rate"},
    TypeInfo{"rule_authenticators", "ResourceOrlangAuthenticator", "authenticators", kKeyValue, "authenticators", "Authenticators"},
    TypeInfo{"rules", "ResourceRule", "rules", kRawFiles, "", "Rules"},
    TypeInfo{"saml/trustedidps", "ResourceTrustedSAMLIdentityProvider", "saml/trustedidps", kKeyValue, "saml/trustedidps", "SAML:Trusted_Identity_Providers"},
    TypeInfo{"security", "ResourceSecuritySettings", "security", kSingleFile, "", "Security"},
    TypeInfo{"service_level_monitors", "ResourceSLMClass", "slm", kKeyValue, "slm", "SLM"},
    TypeInfo{"servicediscovery", "ResourceServiceDiscoveryPlugins", "servicediscovery", kRawFiles, "", "Service_Discovery"},
    TypeInfo{"ssl/admin_cas", "ResourceAdminSSLTrustedCertificate", "ssl/admin_cas", kRawFiles, "", "SSL:AdminCAs"},
    TypeInfo{"ssl/cas", "ResourceSSLTrustedCertificate", "ssl/cas", kRawFiles, "", "SSL:CAs"},
    TypeInfo{"ssl/client_keys", "ResourceSSLClientKeyPair", "ssl/client_keys", kKeyPairs, "", "SSL:Client_Certs"},
    TypeInfo{"ssl/server_keys", "ResourceSSLKeyPair", "ssl/server_keys", kKeyPairs, "", "SSL:SSL_Certs"},
    TypeInfo{"ssl/ticket_keys", "ResourceSSLTicketKey", "ssl/ticket_keys", kKeyValue, "", "SSL:Ticket_Keys"},
    TypeInfo{"traffic_ip_groups", "ResourceTrafficIPGroup", "flipper", kKeyValue, "flipper", "Traffic_IP_Groups"},
    TypeInfo{"traffic_managers", "ResourceTrafficManager", "brixs", kKeyValue, "brixs", "Global_Settings"},
    TypeInfo{"user_authenticators", "ResourceUserAuthenticator", "auth", kKeyValue, "auth", "Access_Management:AuthenticationMethods"},
    TypeInfo{"user_groups", "ResourceUserGroup", "groups", kKeyValue, "groups", "Access_Management:Groups"},
    TypeInfo{"virtual_servers", "ResourceVirtualServer", "vservers", kKeyValue, "vservers", "Virtual_Servers"},
};
// clang-format on

// Stand-ins until the typed nodes are plugged in. They allow only Read: the
// base class has no action for any other operation.
// Types whose schema is generated answer it already.
class PlaceholderTypeDir : public ResourceDir {
  public:
    PlaceholderTypeDir(const TypeInfo& type, Resource* parent)
        : ResourceDir(type.Leaf(), parent, Read),
          permission_(type.permission),
          schema_(FindConfigTypeByURL(type.url_path)) {}
    std::string GetPermissionRequired() const override { return std::string(permission_); }
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override {
        return schema_ ? schema_->metadata() : nullptr;
    }
    std::string GetDescription() const override {
        return schema_ ? std::string(schema_->description) : std::string();
    }

  private:
    std::string_view permission_;
    const ConfigTypeInfo* schema_;
};

class PlaceholderSingleFile : public ResourceKeyValue {
  public:
    PlaceholderSingleFile(const TypeInfo& type, Resource* parent)
        : ResourceKeyValue(type.Leaf(), parent, Stored, Read), permission_(type.permission) {}
    std::string GetPermissionRequired() const override { return std::string(permission_); }

  private:
    std::string_view permission_;
};

Resource* MakeTypeNode(const TypeInfo& type, Resource& parent,
                       const ResourceHierarchyOptions& options) {
    if (options.make_type) {
        std::string disk_path = options.conf_dir + "/" + std::string(type.disk_name);
        if (std::unique_ptr<Resource> made = options.make_type(type, disk_path)) {
            made->SetName(type.Leaf());
            return parent.AdoptChild(std::move(made));
        }
    }
    if (type.storage == kSingleFile) return new PlaceholderSingleFile(type, &parent);
    return new PlaceholderTypeDir(type, &parent);
}

Resource* MakeLocalStatus(Resource& status, const ResourceHierarchyOptions& options) {
    if (options.make_local_status) {
        if (std::unique_ptr<Resource> made = options.make_local_status()) {
            made->SetName(kLocalStatusName);
            return status.AdoptChild(std::move(made));
        }
    }
    auto* local = new ResourceDir(kLocalStatusName, &status);
    auto* backups = new ResourceDir("backups", local);
    new ResourceDir("full", backups);
    new ResourceDynamic("information", local, Resource::Read);
    new ResourceDynamic("state", local, Resource::Read);
    new ResourceDir("statistics", local);
    return local;
}

}  // namespace

std::string_view TypeInfo::Group() const {
    size_t slash = url_path.find('/');
    return slash == std::string_view::npos ? std::string_view() : url_path.substr(0, slash);
}

std::string_view TypeInfo::Leaf() const {
    size_t slash = url_path.find('/');
    return slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
}

std::span<const TypeInfo> ConfigurationTypes() {
    return kTypes;
}

const TypeInfo* FindConfigurationType(std::string_view url_path) {
    for (const TypeInfo& type : kTypes) {
        if (type.url_path == url_path) return &type;
    }
    return nullptr;
}

Resource* ResourceHierarchy::TypeDirectory(std::string_view url_path) const {
    if (active == nullptr) return nullptr;
    const TypeInfo* type = FindConfigurationType(url_path);
    if (type == nullptr) return nullptr;
    Resource* parent = active;
    if (!type->Group().empty()) parent = active->GetChild(type->Group());
    return parent != nullptr ? parent->GetChild(type->Leaf()) : nullptr;
}

ResourceHierarchy BuildResourceHierarchy(const ResourceHierarchyOptions& options) {
    ResourceHierarchy tree;
    tree.root = std::make_unique<ResourceDir>("", nullptr);
    tree.api = new ResourceDir("api", tree.root.get());
    tree.tm = new ResourceDir("tm", tree.api);
    tree.version = new ResourceDir(kLiveVersion, tree.tm);
    tree.config = new ResourceDir("config", tree.version);
    tree.active = new ResourceDir("active", tree.config);

    for (const TypeInfo& type : kTypes) {
        Resource* parent = tree.active;
        if (!type.Group().empty()) {
            parent = tree.active->GetChild(type.Group());
            if (parent == nullptr) parent = new ResourceDir(type.Group(), tree.active);
        }
        Resource* node = MakeTypeNode(type, *parent, options);
        // On-disk names may hold "/": such a link cannot be reached by URL,
        // only by the storage layer's lookups relative to "active".
        if (!type.hidden_link.empty()) {
            new ResourceHiddenSymLink(type.hidden_link, tree.active, *node);
        }
    }

    tree.status = new ResourceDir("status", tree.version);
    tree.local_status = MakeLocalStatus(*tree.status, options);
    const std::string& member = options.local_cluster_name;
    if (member.empty()) {
        // Nothing to link.
    } else if (member == kLocalStatusName) {
        // A link under the status directory's own name would replace it.
        Error(WARN, "REST API: local traffic manager name clashes with '" + member + "'",
              "configdresource");
    } else {
        tree.local_link = new ResourceSymLink(member, tree.status, *tree.local_status);
    }
    return tree;
}

int AddMirrorMapping(Resource& root, std::string_view absolute_path, std::string_view symlink_path,
                     std::string& error) {
    ResourcePath absolute;
    if (absolute.CreateFromString(absolute_path, &root) != 0 || !absolute.Exists()) {
        error = "REST API: Proxy mirror mapping contains absolute resource that does not exist: " +
                std::string(absolute_path);
        return -1;
    }
    ResourcePath link;
    if (link.CreateFromString(symlink_path, &root) != 0 || link.Count() < 2) {
        error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                std::string(symlink_path);
        return -1;
    }
    if (link.Exists()) {
        error = "REST API: Proxy mirror mapping contains absolute symlink that already exists: " +
                std::string(symlink_path);
        return -1;
    }
    for (const auto& element : link.Elements()) {
        if (&element != &link.Elements().front() && element.name.empty()) {
            error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                    std::string(symlink_path);
            return -1;
        }
    }

    // Nodes are added to the real node behind any link on the way, where a
    // lookup through the link will find them.
    Resource* parent = link.Element(0).resource;
    const int last = link.Count() - 1;
    for (int i = 1; i < last && parent != nullptr; ++i) {
        Resource* existing = link.Element(i).resource;
        if (existing != nullptr) {
            parent = existing;
            continue;
        }
        Resource* owner = parent->GetSymlinkedRealResource();
        if (owner == nullptr) break;
        Resource* dir;
        if (link.Element(i + 1).name == WildcardDir::kWildcardName) {
            dir = new WildcardDir(link.Element(i).name, owner);
        } else {
            dir = new ResourceDir(link.Element(i).name, owner);
        }
        dir->SetListed(false);
        parent = dir;
    }
    Resource* owner = parent != nullptr ? parent->GetSymlinkedRealResource() : nullptr;
    if (owner == nullptr) {
        error = "REST API: Proxy mirror mapping contains an invalid symlink path: " +
                std::string(symlink_path);
        return -1;
    }
    new ResourceHiddenSymLink(link.LastName(), owner, absolute_path);
    return 0;
}

}  // namespace vorn
