// A bounded cache with least-recently-used eviction and an expiry time per
// entry, used by the resolver for its answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace vorn {

// A table plus a use-ordered list. Find and Insert make an entry the most
// recently used; inserting a new key into a full cache first drops the least
// recently used entry. Times are whole seconds on the caller's clock; an
// entry is live while its expiry lies after `now`.
template <typename K, typename V, typename Hash = std::hash<K>>
class LRUcache {
  public:
    explicit LRUcache(size_t capacity) : capacity_(capacity ? capacity : 1) {}
    LRUcache(const LRUcache&) = delete;
    LRUcache& operator=(const LRUcache&) = delete;

    // The live value for the key, or null. A hit becomes the most recently
    // used entry; an expired entry is dropped on the way.
    const V* Find(const K& key, int64_t now) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        if (it->second->expiry <= now) {
            order_.erase(it->second);
            index_.erase(it);
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }

    // Adds or replaces the entry; it becomes the most recently used.
    void Insert(const K& key, V value, int64_t expiry) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            it->second->value = std::move(value);
            it->second->expiry = expiry;
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().key);
            order_.pop_back();
        }
        order_.push_front(Entry{key, std::move(value), expiry});
        index_.emplace(key, order_.begin());
    }

    bool Erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void Clear() {
        index_.clear();
        order_.clear();
    }

    bool Contains(const K& key) const { return index_.count(key) != 0; }
    size_t Size() const { return index_.size(); }
    size_t Capacity() const { return capacity_; }

    // Calls f(key, value, expiry) for every entry, most recently used first,
    // without changing the order. Expired entries are included.
    template <typename F>
    void ForEach(F f) const {
        for (const Entry& e : order_) f(e.key, e.value, e.expiry);
    }

  private:
    struct Entry {
        K key;
        V value;
        int64_t expiry;
    };
    size_t capacity_;
    std::list<Entry> order_;  // front: most recently used
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace vorn
