/*
 * Builds the local traffic manager's status directory from its four children and forwards
 * configuration events to them. A reload from disk marks the statistics stale, rereads the
 * information and drops the state's cache; other configuration changes only mark the statistics
 * stale; shutdown only reaches the statistics.
 */
#include "status/status_dir.h"

#include "foundation/daemon_context.h"
#include "status/counter_types.h"
#include "status/dynamic_information.h"
#include "status/dynamic_state.h"
#include "status/statistics_dir.h"

namespace vorn {

StatusDir::StatusDir(std::string_view name) : ResourceDir(name, nullptr) {
    auto* backups = new ResourceDir("backups", this);
    new ResourceDir("full", backups);
    information_ = new DynamicInformationSingle("information", this);
    state_ = new DynamicStateSingle("state", this);
    statistics_ = new StatisticsDir("statistics", this, StatisticsCounterTypes());
}

void StatusDir::LoadFromDisk() {
    statistics_->ConfigurationChanged();
    // Without a daemon context there is no home directory to read from, so the information keeps
    // what it already holds.
    if (const DaemonContext* context = GetDaemonContext())
        information_->LoadFromDisk(context->home);
    state_->InvalidateCache();
}

void StatusDir::ConfigurationChanged() {
    statistics_->ConfigurationChanged();
}

void StatusDir::Shutdown() {
    statistics_->Shutdown();
}

}  // namespace vorn
