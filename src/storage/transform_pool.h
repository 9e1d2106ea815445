// The file layout of pools. The traffic manager reads a pool's nodes as
// three lists, one per state, with weights and priorities in keys of their
// own; the REST API shows them as the one table "nodes_table". This
// transform converts between the two.
#pragma once

#include <map>
#include <string>

#include "storage/resource_config.h"

namespace vorn {

class ResourceConfigPoolKVTransform : public KeyValueTransform {
  public:
    // File layout to table keys. "nodes", "disabled" and "draining" give
    // each listed node a row with that state; "priority!values" (words
    // "<node>:<priority>", split at the last colon) and
    // "load_balancing!weighting!<node>" give the row's priority and weight.
    // The file keys are removed and "nodestable!<node>!<field>" keys put in
    // their place; every other field (a weight or priority the file leaves
    // out, the fields that are never stored) takes the schema's default. A
    // weight or priority of a node that no state list names is dropped: it
    // must not bring a node into the pool on its own.
    void AfterRead(StorageTable& table) const override;
    // Table keys to file layout: every row goes into the list of its state,
    // and its weight and priority into their keys, for every node, in node
    // order; the table keys are removed. "nodes" is always written (empty
    // for a pool without active nodes); "disabled", "draining" and
    // "priority!values" only when they hold a node. A row whose state is
    // none of the three is a broken invariant (the schema allows no other
    // value) and stops the process.
    void BeforeWrite(StorageTable& table) const override;

  private:
    // One node as the file describes it; empty texts are not given.
    struct Node {
        std::string state;
        std::string weight;
        std::string priority;
    };
    using Nodes = std::map<std::string, Node>;

    static void ReadStateList(StorageTable& table, const char* key, const char* state,
                              Nodes& nodes);
    static void ReadNodes(StorageTable& table, Nodes& nodes);
    static void ReadDisabledNodes(StorageTable& table, Nodes& nodes);
    static void ReadDrainingNodes(StorageTable& table, Nodes& nodes);
    static void ReadNodePriorities(StorageTable& table, Nodes& nodes);
    static void ReadNodeLoadBalancingWeights(StorageTable& table, Nodes& nodes);
};

}  // namespace vorn
