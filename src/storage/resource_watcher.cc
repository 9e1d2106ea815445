/*
 * Keeps the watchers in three global tables, one per watch type, each mapping a path text to the
 * set of watchers on that path. Notify turns the resource, its parent and its ancestors into path
 * texts and walks the matching sets, calling callbacks in registration order. Init, or the first
 * lookup, creates the tables; StopWatcher removes one watcher and Shutdown deletes them all. Each
 * walk keeps its cursor inside the set, and StopWatcher adjusts those cursors, so a callback may
 * stop watchers while walks are running.
 */
#include "storage/resource_watcher.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/fatal.h"
#include "resource/resource_dir.h"
#include "resource/resource_path.h"
#include "storage/resource_config.h"

namespace vorn {

namespace {

// The watchers registered on one path, in registration order. Every pass
// over the set that is in progress (notifications may nest) keeps a cursor
// here, so that stopping a watcher during a pass moves the cursors instead
// of invalidating them.
struct WatcherSet {
    std::vector<ResourceWatcher*> watchers;
    // One entry per pass over this set that is still running, innermost last; each is the index of
    // the next watcher that pass will call.
    std::vector<size_t> cursors;
};

// Node-based, so a set's address survives insertions during a pass.
using WatcherTable = std::unordered_map<std::string, WatcherSet>;

// Indexed by the Type value (kFile 0, kChildren 1, kAll 2); a table stays null until Init or
// TableFor creates it.
std::unique_ptr<WatcherTable> g_tables[3];

WatcherTable& TableFor(int type) {
    if (type < ResourceWatcher::kFile || type > ResourceWatcher::kAll)
        VORN_FATAL("Unexpected type");
    // Created on first use, so registering or notifying before Init still works.
    if (!g_tables[type]) g_tables[type] = std::make_unique<WatcherTable>();
    return *g_tables[type];
}

bool AnyWatchers(int type) {
    return g_tables[type] && !g_tables[type]->empty();
}

void RunSet(WatcherTable& table, const std::string& path, const Resource& resource,
            const ResourceDiff& diff) {
    auto it = table.find(path);
    if (it == table.end()) return;
    WatcherSet& set = it->second;
    // The cursor lives in the set, not in a local, so that StopWatcher can shift it. With watchers
    // [A, B, C], the cursor is 2 after B is called; if B stops itself, index 1 is below 2, so the
    // cursor drops to 1 and C, now at index 1, is called next.
    set.cursors.push_back(0);
    const size_t mine = set.cursors.size() - 1;
    // The size is read on every turn, so a watcher added to this path during the pass is called in
    // the same pass.
    while (set.cursors[mine] < set.watchers.size()) {
        // The cursor moves on before the call, because the callback may stop and delete this
        // watcher.
        ResourceWatcher* watcher = set.watchers[set.cursors[mine]++];
        watcher->Call(resource, diff);
    }
    set.cursors.pop_back();
    // Only the outermost pass erases the set, and only when stops made during the walks emptied
    // it.
    if (set.cursors.empty() && set.watchers.empty()) table.erase(it);
}

void DestroyAll() {
    for (auto& table : g_tables) {
        if (!table) continue;
        for (auto& [path, set] : *table)
            for (ResourceWatcher* w : set.watchers) ResourceWatcher::Destroy(w);
        table.reset();
    }
}

}  // namespace

const ResourceDiff::Change* ResourceDiff::Find(const PropertyName& name) const {
    for (const Change& c : changes)
        if (c.name == name) return &c;
    return nullptr;
}

void ResourceWatcher::Init() {
    DestroyAll();
    for (int t = kFile; t <= kAll; ++t) g_tables[t] = std::make_unique<WatcherTable>();
}

void ResourceWatcher::Shutdown() {
    DestroyAll();
}

void ResourceWatcher::Destroy(ResourceWatcher* watcher) {
    delete watcher;
}

void ResourceWatcher::Call(const Resource& resource, const ResourceDiff& diff) {
    callback_(resource, diff);
}

std::string ResourceWatcher::PathText(const Resource& resource) {
    std::vector<const std::string*> names;
    // The root has no parent, so its name never enters the text: root → a → b gives "/a/b", and
    // the root alone gives "/".
    for (const Resource* r = &resource; r->GetParent(); r = r->GetParent())
        names.push_back(&r->GetName());
    std::string text;
    for (auto it = names.rbegin(); it != names.rend(); ++it) text += "/" + **it;
    return text.empty() ? "/" : text;
}

std::string ResourceWatcher::PathText(const ResourcePath& path) {
    std::string text;
    // Element 0 is skipped, to match the text built from a resource.
    for (int i = 1; i < path.Count(); ++i) text += "/" + path.Element(i).name;
    return text.empty() ? "/" : text;
}

ResourceWatcher* ResourceWatcher::AddWatcher(Type type, std::string path, Callback callback) {
    WatcherTable& table = TableFor(type);
    auto* watcher = new ResourceWatcher(type, std::move(path), callback);
    // Keyed by the watcher's own copy, because `path` has been moved into it; operator[] creates
    // the set for the first watcher on a path.
    table[watcher->path_].watchers.push_back(watcher);
    return watcher;
}

ResourceWatcher* ResourceWatcher::ForFile(const ResourcePath& path, Callback callback) {
    return AddWatcher(kFile, PathText(path), callback);
}

ResourceWatcher* ResourceWatcher::ForFile(const ResourceConfig& resource, Callback callback) {
    return AddWatcher(kFile, PathText(resource), callback);
}

ResourceWatcher* ResourceWatcher::ForChildren(const ResourcePath& path, Callback callback) {
    return AddWatcher(kChildren, PathText(path), callback);
}

ResourceWatcher* ResourceWatcher::ForChildren(const ResourceDir& dir, Callback callback) {
    return AddWatcher(kChildren, PathText(dir), callback);
}

ResourceWatcher* ResourceWatcher::ForAll(const ResourceDir& dir, Callback callback) {
    return AddWatcher(kAll, PathText(dir), callback);
}

void ResourceWatcher::StopWatcher() {
    WatcherTable& table = TableFor(type_);
    auto it = table.find(path_);
    if (it == table.end()) VORN_FATAL("Stopping a watcher that is not registered");
    WatcherSet& set = it->second;
    auto pos = std::find(set.watchers.begin(), set.watchers.end(), this);
    if (pos == set.watchers.end()) VORN_FATAL("Stopping a watcher that is not registered");
    const size_t index = static_cast<size_t>(pos - set.watchers.begin());
    set.watchers.erase(pos);
    // Only cursors past the removed slot move back, so each running pass still reaches the watcher
    // that followed it.
    for (size_t& cursor : set.cursors)
        if (index < cursor) --cursor;
    // A set being walked is erased by the walk itself when it ends empty.
    if (set.watchers.empty() && set.cursors.empty()) table.erase(it);
    // Last step, after which no member is touched.
    delete this;
}

void ResourceWatcher::Notify(const Resource* resource, const ResourceDiff* diff) {
    if (!resource || !diff) return;
    RunSet(TableFor(kFile), PathText(*resource), *resource, *diff);
    const Resource* parent = resource->GetParent();
    // The root has no parent, so only its file watchers are called.
    if (!parent) return;
    RunSet(TableFor(kChildren), PathText(*parent), *resource, *diff);
    // Saves building the path text of every ancestor when no "all" watcher exists.
    if (!AnyWatchers(kAll)) return;
    for (const Resource* up = parent; up; up = up->GetParent())
        RunSet(TableFor(kAll), PathText(*up), *resource, *diff);
}

void ResourceWatcher::Notify(const Resource* resource, Resource::Operation operation) {
    ResourceDiff diff;
    diff.operation = operation;
    Notify(resource, &diff);
}

void ResourceWatcher::NotifyAll(Resource* resource) {
    if (!resource || !AnyWatchers(kAll)) return;
    ResourceDiff diff;
    for (const Resource* up = resource->GetParent(); up; up = up->GetParent())
        RunSet(TableFor(kAll), PathText(*up), *resource, diff);
}

}  // namespace vorn
