// The listing document of a directory node:
//   {"children":[{"name":"<name>","href":"<encoded path>"},...]}
// written without whitespace, children in ascending name order, nodes whose
// listed flag is off left out.
#pragma once

#include <functional>
#include <string>

#include "resource/json_writer.h"

namespace vorn {

class Resource;
class ResourcePath;

// Appends the listing of `dir` to `out`. Each href is the child's encoded
// path as seen from `request_path`: a child whose own path is not below the
// request path (the directory was reached through a link) is given a path
// under the link's name. `before_children`, when set, writes members of the
// object ahead of "children" (the child schema when metadata is asked for).
void WriteDirectoryListing(const Resource& dir, const ResourcePath& request_path, std::string& out,
                           const std::function<void(JSONWriter&)>& before_children = {});

}  // namespace vorn
