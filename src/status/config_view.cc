/*
 * Reads the active configuration tree for the status branch without changing it. Objects walks a
 * slash-separated type path down from config/active and returns that directory's children in its
 * sort order. Text, Flag, Items and PoolNodes each read one basic/<key> value through Value, which
 * falls back to a default built from the parent directory's schema record. That default is kept
 * alive by a holder local to each call.
 */
#include "status/config_view.h"

#include <algorithm>
#include <memory>

#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "resource/resource_dir.h"
#include "resource/resource_property.h"

namespace vorn {

namespace {

// The object's value of basic/<key>, or the schema's default (kept in
// `holder`); null when neither exists.
const ResourceProperty* Value(const Resource& object, std::string_view key,
                              std::unique_ptr<ResourceProperty>& holder) {
    PropertyName name("basic", key);
    if (const ResourceProperty* value = object.GetProperty(name)) return value;
    // The schema is found through the parent, which must be a ResourceDir; an object with any
    // other parent gets no default.
    const auto* dir = dynamic_cast<const ResourceDir*>(object.GetParent());
    const ConfigMetadata* metadata = dir ? dir->GetConfigMetadata(object.GetName()) : nullptr;
    const PropertyMetadata* record = metadata ? metadata->GetProperty(name) : nullptr;
    if (record == nullptr) return nullptr;
    RestErrorInfoStore errors;
    // The default is owned by `holder`, so the returned pointer is valid only while the caller's
    // holder lives; errors from building it are dropped.
    holder = record->CreateDefault(errors);
    return holder.get();
}

// Any value that is not a string-typed property, null included, reads as empty text.
std::string TextOf(const ResourceProperty* value) {
    if (const auto* text = dynamic_cast<const ResourcePropertyImpl<std::string>*>(value))
        return text->GetValue();
    return "";
}

}  // namespace

std::vector<const Resource*> ConfigView::Objects(std::string_view url) const {
    std::vector<const Resource*> out;
    if (active_ == nullptr) return out;
    const Resource* dir = active_;
    size_t start = 0;
    // Each pass takes the segment up to the next '/' and steps one child down: "nodes/node" visits
    // nodes, then node. A missing child ends the walk with null.
    while (dir != nullptr && start <= url.size()) {
        size_t slash = url.find('/', start);
        std::string_view part =
            url.substr(start, slash == std::string_view::npos ? url.npos : slash - start);
        dir = dir->GetChild(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A path that ends on a non-directory yields no objects, as does an empty configuration.
    if (dir == nullptr || !dir->IsDirectory()) return out;
    for (const std::string& name : dir->GetChildSortCache())
        if (const Resource* object = dir->GetChild(name)) out.push_back(object);
    return out;
}

std::string ConfigView::Text(const Resource& object, std::string_view key) const {
    std::unique_ptr<ResourceProperty> holder;
    return TextOf(Value(object, key, holder));
}

bool ConfigView::Flag(const Resource& object, std::string_view key) const {
    std::unique_ptr<ResourceProperty> holder;
    const auto* value = dynamic_cast<const BooleanProperty*>(Value(object, key, holder));
    return value != nullptr && value->GetValue();
}

std::vector<std::string> ConfigView::Items(const Resource& object, std::string_view key) const {
    std::unique_ptr<ResourceProperty> holder;
    const ResourceProperty* value = Value(object, key, holder);
    if (const auto* list = dynamic_cast<const ListProperty*>(value)) return list->GetValue();
    if (const auto* set = dynamic_cast<const SetProperty*>(value))
        return {set->GetValue().begin(), set->GetValue().end()};
    return {};
}

std::vector<ConfigView::Node> ConfigView::PoolNodes(const Resource& pool) const {
    std::vector<Node> out;
    std::unique_ptr<ResourceProperty> holder;
    const auto* table = dynamic_cast<const TableProperty*>(Value(pool, "nodes_table", holder));
    if (table == nullptr) return out;
    for (const auto& row : table->GetRows()) {
        Node node;
        node.node = TextOf(row->GetField("node"));
        // Rows without a node are dropped, and a row with no state is treated as active.
        if (node.node.empty()) continue;
        node.state = TextOf(row->GetField("state"));
        if (node.state.empty()) node.state = "active";
        out.push_back(std::move(node));
    }
    return out;
}

}  // namespace vorn
