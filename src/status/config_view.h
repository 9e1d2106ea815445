// A read-only look at the active configuration for the status branch: the
// objects of a type and the values of their "basic" properties, with the
// schema's default for a value the object's file leaves out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class Resource;

class ConfigView {
  public:
    // `active` is config/active; null gives an empty configuration.
    explicit ConfigView(const Resource* active) : active_(active) {}

    // The objects of the type at `url` (under config/active), by name.
    std::vector<const Resource*> Objects(std::string_view url) const;

    // A text value (string, reference or enumeration); empty when unset.
    std::string Text(const Resource& object, std::string_view key) const;
    bool Flag(const Resource& object, std::string_view key) const;
    // The elements of a list or set.
    std::vector<std::string> Items(const Resource& object, std::string_view key) const;

    struct Node {
        std::string node;   // "host:port"
        std::string state;  // "active", "draining" or "disabled"
    };
    // The rows of a pool's nodes table, in table order.
    std::vector<Node> PoolNodes(const Resource& pool) const;

  private:
    const Resource* active_;
};

}  // namespace vorn
