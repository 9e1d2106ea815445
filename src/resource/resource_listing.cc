/*
 * Writes a directory listing as JSON, walking the names in the directory's sort cache and skipping
 * unlisted or missing children. Each href comes from the child's path, re-based onto the request
 * path when needed. A prefix taken from the first owned child spares building a full path for
 * every later one.
 */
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
    // Children held by the directory itself share everything but their own
    // name: the first one's href gives the prefix of all the others.
    std::string prefix;
    bool have_prefix = false;
    for (const std::string& name : dir.GetChildSortCache()) {
        const Resource* child = dir.GetChild(name);
        if (child == nullptr || !child->IsListed()) continue;
        // Children reached through links are not owned by this directory, so they always get a
        // full path of their own.
        const bool own = child->GetParent() == &dir;
        if (own && have_prefix) {
            href = prefix;
            URLEncodeAppend(name, href);
            if (ResourcePath::TrailingSlashFor(*child, true)) href += '/';
        } else {
            child_path.CreateFromResource(*child);
            if (!child_path.IsChildOf(request_path)) {
                child_path.CreateFromResource(*child, request_path);
            }
            child_path.GetURLEncoded(href);
            if (own) {
                // From href "/a/dir/c/" for child "c" with a trailing slash, 9 − 1 − 1 = 7
                // characters leave the prefix "/a/dir/".
                prefix = href.substr(0, href.size() - URLEncode(name).size() -
                                            (ResourcePath::TrailingSlashFor(*child, true) ? 1 : 0));
                have_prefix = true;
            }
        }
        json.BeginObject().Key("name").String(name).Key("href").String(href).EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace vorn
