// Who hears of a committed configuration change: the local traffic manager
// (TMConfigUpdate) and the other members of the cluster (TMConfigReplicate).
// The HTTP layer calls both after every successful create, replace or delete.
// Neither has anyone to tell yet, so both return at once; the announcement
// and the replication fill them in.
#pragma once

namespace vorn {

class TMConfigUpdate {
  public:
    static void InformTM() {}
};

class TMConfigReplicate {
  public:
    static void ConfigChanged() {}
};

}  // namespace vorn
