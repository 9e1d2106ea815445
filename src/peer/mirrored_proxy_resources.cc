/*
 * Reads the proxy_map table of the rest_api global settings and adds one mirror mapping per row to
 * the tree under `root`, with "{latest}" in both paths replaced by kLiveVersion first. Rows that
 * lack either field, or whose value is not a string, are skipped without a log line. A mapping
 * that AddMirrorMapping refuses is logged as a warning with its error text, and the remaining rows
 * are still processed.
 */
#include "peer/mirrored_proxy_resources.h"

#include <string>

#include "foundation/log.h"
#include "resource/property_values.h"
#include "resource/resource_hierarchy.h"

namespace vorn {

namespace {

std::string WithLatestVersion(std::string path) {
    static constexpr std::string_view kLatest = "{latest}";
    // Every occurrence is replaced, and the search resumes after the inserted text, so a
    // replacement that itself contains "{latest}" is not expanded again.
    for (size_t at = path.find(kLatest); at != std::string::npos;
         at = path.find(kLatest, at + kLiveVersion.size()))
        path.replace(at, kLatest.size(), kLiveVersion);
    return path;
}

}  // namespace

void MirroredProxyResources::CreateResources(Resource& root, const Resource& global_settings) {
    const TableProperty* table =
        GetTableValue(global_settings, PropertyName("rest_api", "proxy_map"));
    if (table == nullptr) return;
    for (const auto& row : table->GetRows()) {
        const ResourceProperty* absolute = row->GetField("absolute_path");
        const ResourceProperty* symlink = row->GetField("symlink_path");
        const std::string* absolute_text = absolute ? GetStringValue(*absolute) : nullptr;
        const std::string* symlink_text = symlink ? GetStringValue(*symlink) : nullptr;
        if (!absolute_text || !symlink_text) continue;
        std::string error;
        if (AddMirrorMapping(root, WithLatestVersion(*absolute_text),
                             WithLatestVersion(*symlink_text), error) != 0)
            Error(WARN, error, "configdrestmirror");
    }
}

}  // namespace vorn
