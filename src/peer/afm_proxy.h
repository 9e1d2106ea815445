// The application firewall's own REST service, offered inside the tree as
// the proxy node "AFM": present while the last known firewall state says
// it is installed, running, enabled and of a supported version, and its
// REST service answers. While it is wanted but its service does not answer,
// one warning per outage is logged, once the firewall's settings have had
// time to settle.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

class AFMConfig;
class Resource;
class ResourceProxy;
struct DaemonContext;

class AfmProxy {
  public:
    static constexpr std::string_view kNodeName = "AFM";
    // A firewall whose settings changed this recently may still be
    // restarting its REST service: no warning yet.
    static constexpr int64_t kSettleSeconds = 31;

    // The node hangs under `parent`; `config` is the firewall's settings
    // node (may be null: then the settings count as long settled). Both,
    // and the context's settings, must outlive this object. Reads the port.
    AfmProxy(const DaemonContext& ctx, Resource* parent, const AFMConfig* config);
    // Removes the node.
    ~AfmProxy();
    AfmProxy(const AfmProxy&) = delete;
    AfmProxy& operator=(const AfmProxy&) = delete;

    // Re-reads the firewall REST port from the local traffic manager's
    // settings and answers it.
    unsigned ReadAFMRestPort();
    // Brings the node in step with the last known state, asking for a
    // fresh one (when due) while the firewall is enabled.
    void CheckAFMProxyNeeded();
    // After a change of the local traffic manager's settings: a node in
    // place follows a new port, and the next outage is warned about again.
    void UpdateAfmProxy();
    // Forgets that the current outage was warned about.
    void ResetRestWarnings() { warned_no_afm_rest_ = false; }

    // The node, or null.
    ResourceProxy* GetProxyResource() const { return res_afm_proxy_; }
    unsigned GetPort() const { return afm_rest_port_; }
    bool Warned() const { return warned_no_afm_rest_; }

  private:
    void CreateProxy();
    void RemoveProxy();

    const DaemonContext& ctx_;
    Resource* parent_;
    const AFMConfig* config_;
    unsigned afm_rest_port_ = 0;
    ResourceProxy* res_afm_proxy_ = nullptr;  // owned by parent_
    bool warned_no_afm_rest_ = false;
};

}  // namespace vorn
