/*
 * Keeps a ResourceProxy child under a parent resource that forwards requests to the application
 * firewall's REST service on the loopback address. CheckAFMProxyNeeded creates the child when the
 * firewall is enabled, its last state wants a proxy and its REST service runs. Otherwise it
 * removes the child, or warns once that the service is down. The port comes from the daemon
 * settings, and UpdateAfmProxy re-reads it and points an existing proxy at the new port. The
 * destructor removes the child.
 */
#include "peer/afm_proxy.h"

#include <string>

#include "foundation/branding.h"
#include "foundation/daemon_context.h"
#include "foundation/ip_addr.h"
#include "foundation/log.h"
#include "peer/afm_state.h"
#include "peer/proxy.h"
#include "peer/resource_proxy.h"
#include "schema/resource_application_firewall.h"
#include "storage/afm_config.h"
#include "storage/configd_settings.h"

namespace vorn {

namespace {

// The firewall's REST service listens on the loopback address only, in
// plain HTTP.
KPtr<Proxy> LocalProxy(unsigned port) {
    IPAddr loopback;
    IPAddr::Parse("127.0.0.1", loopback);
    return KPtr<Proxy>(new Proxy(loopback, port, false, ""));
}

}  // namespace

AfmProxy::AfmProxy(const DaemonContext& ctx, Resource* parent, const AFMConfig* config)
    : ctx_(ctx), parent_(parent), config_(config) {
    ReadAFMRestPort();
}

AfmProxy::~AfmProxy() {
    RemoveProxy();
}

unsigned AfmProxy::ReadAFMRestPort() {
    // Without settings the port is 0.
    afm_rest_port_ = ctx_.settings ? ctx_.settings->AfmRestPort : 0;
    return afm_rest_port_;
}

void AfmProxy::CheckAFMProxyNeeded() {
    // Disabled, the firewall is not asked about at all; its last state may
    // predate the change and counts for nothing.
    const bool enabled = ctx_.settings && ctx_.settings->AfmEnabled;
    // The firewall's state is refreshed only while it is enabled; otherwise the result already
    // stored is read.
    if (enabled) AfmState::CheckCache(false);
    const KPtr<AfmStateResult>& state = AfmState::LastResult();
    if (!enabled || !state || !state->ProxyWanted()) return RemoveProxy();

    const std::string name = Branding::AppFirewallName();
    if (!state->rest_service_running) {
        // The warning is issued once until cleared. When a config is present it waits until
        // kSettleSeconds have passed since the config settled.
        if (!warned_no_afm_rest_ && (!config_ || config_->AFMSettleTimeAgo() >= kSettleSeconds)) {
            Error(SERIOUS,
                  "The " + name + " REST API is not running (check the " + name +
                      " REST API port " + std::to_string(afm_rest_port_) + " is not in use)",
                  "restapi", "safrestapidown");
            warned_no_afm_rest_ = true;
        }
        return;
    }
    // A recovery line is written only after a down warning, so a service that has always run
    // produces no message.
    if (warned_no_afm_rest_) {
        Error(INFO, "The " + name + " REST API is now running", "safrestapiup");
        warned_no_afm_rest_ = false;
    }
    // The proxy is created only when none exists, so repeated checks keep the same child.
    if (!res_afm_proxy_) CreateProxy();
}

void AfmProxy::UpdateAfmProxy() {
    const unsigned old_port = afm_rest_port_;
    ReadAFMRestPort();
    // An existing proxy is repointed only when the port actually changed. A missing proxy is built
    // with the new port by the next check.
    if (res_afm_proxy_ && afm_rest_port_ != old_port)
        res_afm_proxy_->UpdateProxy(LocalProxy(afm_rest_port_));
    // Clearing the flag lets a service that is still down be reported again for the new settings.
    warned_no_afm_rest_ = false;
}

void AfmProxy::CreateProxy() {
    // Without a parent no proxy is made, and res_afm_proxy_ stays null so that later checks try
    // again.
    if (!parent_) return;
    // Whatever stood under the name gives way to the service.
    parent_->DeleteChild(kNodeName);
    res_afm_proxy_ = new ResourceProxy(kNodeName, parent_, "", LocalProxy(afm_rest_port_));
    res_afm_proxy_->SetPermissionRequired(
        std::string(ResourceApplicationFirewall::PermissionRequired()));
}

void AfmProxy::RemoveProxy() {
    if (!res_afm_proxy_) return;
    // The pointer is cleared even when there is no parent, so a later check can create the proxy
    // again.
    res_afm_proxy_ = nullptr;
    if (parent_) parent_->DeleteChild(kNodeName);
}

}  // namespace vorn
