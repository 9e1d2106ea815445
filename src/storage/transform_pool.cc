#include "storage/transform_pool.h"

#include <vector>

#include "foundation/fatal.h"
#include "foundation/rest_error.h"
#include "foundation/value_codec.h"
#include "resource/property_metadata.h"
#include "resource/resource_property_encoder.h"
#include "schema/resource_pool.h"
#include "storage/transform_keys.h"

namespace vorn {

namespace {

constexpr std::string_view kTablePrefix = "nodestable!";
constexpr std::string_view kWeightPrefix = "load_balancing!weighting!";
constexpr std::string_view kPriorities = "priority!values";

constexpr const char* kActive = "active";
constexpr const char* kDisabled = "disabled";
constexpr const char* kDraining = "draining";

// A node listed under more than one state takes the one that sends it the
// least traffic: whoever added it to "disabled" or "draining" meant to take
// it out of service, and forgetting to remove it from "nodes" must not put
// it back.
int StateRank(std::string_view state) {
    if (state == kDisabled) return 2;
    if (state == kDraining) return 1;
    return 0;
}

// The stored text of the schema's default of every field of the node table
// but the node itself. A file often leaves a node's weight or priority out,
// and never holds the fields that are not stored; a row read from disk gets
// their defaults here, so that it is as complete as one sent by a client.
std::map<std::string, std::string> NodeFieldDefaults() {
    std::map<std::string, std::string> out;
    const auto* table = dynamic_cast<const PropertyMetadataTable*>(
        ResourcePool::GetConfigMetadataStatic()->GetProperty(ResourcePool::kNodesTable));
    if (!table) return out;
    RestErrorInfoStore errors;
    for (const auto& [field, meta] : table->GetFields()) {
        if (field == table->GetPrimaryKey()) continue;
        std::unique_ptr<ResourceProperty> value = meta->CreateDefault(errors);
        if (value) ConfigFileEncoder::EncodeProperty(*value, meta.get(), out[field]);
    }
    return out;
}

}  // namespace

void ResourceConfigPoolKVTransform::ReadStateList(StorageTable& table, const char* key,
                                                  const char* state, Nodes& nodes) {
    std::string value;
    if (!TakeStorageKey(table, key, value)) return;
    for (std::string& name : ReadListValue(key, value)) {
        Node& node = nodes[std::move(name)];
        if (node.state.empty() || StateRank(state) > StateRank(node.state)) node.state = state;
    }
}

void ResourceConfigPoolKVTransform::ReadNodes(StorageTable& table, Nodes& nodes) {
    ReadStateList(table, "nodes", kActive, nodes);
}

void ResourceConfigPoolKVTransform::ReadDisabledNodes(StorageTable& table, Nodes& nodes) {
    ReadStateList(table, "disabled", kDisabled, nodes);
}

void ResourceConfigPoolKVTransform::ReadDrainingNodes(StorageTable& table, Nodes& nodes) {
    ReadStateList(table, "draining", kDraining, nodes);
}

void ResourceConfigPoolKVTransform::ReadNodePriorities(StorageTable& table, Nodes& nodes) {
    std::string value;
    if (!TakeStorageKey(table, kPriorities, value)) return;
    for (const std::string& word : ReadListValue(kPriorities, value)) {
        // The node itself holds a colon ("host:port"), so the priority is
        // what follows the last one.
        const size_t colon = word.rfind(':');
        if (colon == std::string::npos || colon + 1 == word.size()) continue;
        auto it = nodes.find(word.substr(0, colon));
        if (it != nodes.end()) it->second.priority = word.substr(colon + 1);
    }
}

void ResourceConfigPoolKVTransform::ReadNodeLoadBalancingWeights(StorageTable& table,
                                                                 Nodes& nodes) {
    auto it = table.lower_bound(kWeightPrefix);
    while (it != table.end() &&
           std::string_view(it->first).substr(0, kWeightPrefix.size()) == kWeightPrefix) {
        auto node = nodes.find(
            DecodeTablePrimaryKey(std::string_view(it->first).substr(kWeightPrefix.size())));
        if (node != nodes.end()) node->second.weight = std::move(it->second);
        it = table.erase(it);
    }
}

void ResourceConfigPoolKVTransform::AfterRead(StorageTable& table) const {
    // The state lists are the only source of rows: table keys a file may
    // hold from elsewhere are not trusted to describe the pool.
    TakeRowKeys(table, kTablePrefix);
    Nodes nodes;
    ReadNodes(table, nodes);
    ReadDisabledNodes(table, nodes);
    ReadDrainingNodes(table, nodes);
    ReadNodePriorities(table, nodes);
    ReadNodeLoadBalancingWeights(table, nodes);
    static const std::map<std::string, std::string> defaults = NodeFieldDefaults();
    for (const auto& [name, node] : nodes) {
        table[RowKey(kTablePrefix, name, "state")] = node.state;
        if (!node.weight.empty()) table[RowKey(kTablePrefix, name, "weight")] = node.weight;
        if (!node.priority.empty()) table[RowKey(kTablePrefix, name, "priority")] = node.priority;
        for (const auto& [field, text] : defaults)
            table.emplace(RowKey(kTablePrefix, name, field), text);
    }
}

void ResourceConfigPoolKVTransform::BeforeWrite(StorageTable& table) const {
    std::vector<std::string> active, disabled, draining, priorities;
    for (const auto& [name, fields] : TakeRowKeys(table, kTablePrefix)) {
        auto state = fields.find("state");
        // The table writer gives every row all its fields; a row without a
        // state would be a writer fault and counts as the default.
        const std::string text = state == fields.end() ? kActive : state->second;
        if (text == kActive)
            active.push_back(name);
        else if (text == kDisabled)
            disabled.push_back(name);
        else if (text == kDraining)
            draining.push_back(name);
        else
            VORN_FATAL("Node " + name + " has unhandled state " + text);
        if (auto weight = fields.find("weight"); weight != fields.end())
            table[std::string(kWeightPrefix) + EncodeTablePrimaryKey(name)] = weight->second;
        if (auto priority = fields.find("priority"); priority != fields.end())
            priorities.push_back(name + ":" + priority->second);
    }
    table["nodes"] = JoinConfigList(active);
    if (!disabled.empty()) table["disabled"] = JoinConfigList(disabled);
    if (!draining.empty()) table["draining"] = JoinConfigList(draining);
    if (!priorities.empty()) table[std::string(kPriorities)] = JoinConfigList(priorities);
}

}  // namespace vorn
