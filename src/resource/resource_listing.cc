#include "resource/resource_listing.h"

#include "resource/resource.h"
#include "resource/resource_path.h"

namespace vorn {

void WriteDirectoryListing(const Resource& dir, const ResourcePath& request_path, std::string& out,
                           const std::function<void(JSONWriter&)>& before_children) {
    JSONWriter json(out);
    json.BeginObject();
    if (before_children) before_children(json);
    json.Key("children").BeginArray();
    ResourcePath child_path;
    std::string href;
    for (const std::string& name : dir.GetChildSortCache()) {
        const Resource* child = dir.GetChild(name);
        if (child == nullptr || !child->IsListed()) continue;
        child_path.CreateFromResource(*child);
        if (!child_path.IsChildOf(request_path)) {
            child_path.CreateFromResource(*child, request_path);
        }
        child_path.GetURLEncoded(href);
        json.BeginObject().Key("name").String(name).Key("href").String(href).EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace vorn
