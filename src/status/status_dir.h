// The status directory of the local traffic manager, status/local_tm/:
// "backups", "information", "state" and "statistics".
#pragma once

#include <string_view>

#include "resource/resource_dir.h"

namespace vorn {

class DynamicInformationSingle;
class DynamicStateSingle;
class StatisticsDir;

class StatusDir : public ResourceDir {
  public:
    // A detached directory (the tree's builder hangs it and names it).
    explicit StatusDir(std::string_view name);

    // The configuration was read from disk again: the instances of the
    // statistics are rebuilt when next looked at, and the installation's
    // UUID is read again.
    void LoadFromDisk();
    // An object of the active configuration changed.
    void ConfigurationChanged();
    // Ends what the directory follows through internal requests; called
    // before the internal requests' factory goes at shutdown.
    void Shutdown();

    StatisticsDir* statistics() const { return statistics_; }
    DynamicInformationSingle* information() const { return information_; }

  private:
    DynamicInformationSingle* information_;
    DynamicStateSingle* state_;
    StatisticsDir* statistics_;
};

}  // namespace vorn
