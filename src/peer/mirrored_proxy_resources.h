// Extra paths under which parts of the tree can also be reached, from the
// global setting table rest!proxy_map: each row links `symlink_path` to
// `absolute_path`, with "{latest}" in either standing for the live API
// version.
#pragma once

namespace vorn {

class Resource;

class MirroredProxyResources {
  public:
    // Adds the links of every row of the table held by `global_settings`
    // (the global settings object) to the tree under `root`. A row whose
    // absolute path does not resolve, or whose link path exists already, is
    // logged (tag configdrestmirror) and skipped.
    static void CreateResources(Resource& root, const Resource& global_settings);
};

}  // namespace vorn
