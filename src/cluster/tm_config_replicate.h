// Replication of committed changes to the other members of the cluster.
// The HTTP layer calls ConfigChanged after every successful create, replace
// or delete; until replication is built there is nobody to tell, so it
// returns at once.
#pragma once

namespace vorn {

class TMConfigReplicate {
  public:
    static void ConfigChanged() {}
};

}  // namespace vorn
