/*
 * Keeps the traffic manager's listen addresses by sending "/brix/stateoftheworld" through the
 * request factory every kRefreshSeconds while any observer is registered. The first registration
 * starts a request and a timer, and each timer event re-arms both. requestComplete parses the
 * answer and tells observers only when the list changed. The last deregistration, or destruction,
 * stops the timer and detaches from the pending request.
 */
#include "peer/configd_listenip_cache.h"

#include <strings.h>

#include <sstream>

#include "foundation/fatal.h"

namespace vorn {

namespace {

// Returns the first case-insensitive match at or after from, or npos.
size_t FindNoCase(const std::string& text, std::string_view what, size_t from = 0) {
    if (what.size() > text.size()) return std::string::npos;
    for (size_t i = from; i + what.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, what.data(), what.size()) == 0) return i;
    return std::string::npos;
}

}  // namespace

ConfigdListenIPCache::~ConfigdListenIPCache() {
    Stop();
}

std::vector<std::string> ConfigdListenIPCache::ParseListenIPs(const std::string& document) {
    std::vector<std::string> out;
    constexpr std::string_view kOpen = "<listenips>";
    // The first opening marker and the first closing marker after it are used. "<ListenIPs> a\nb
    // </LISTENIPS>" gives {"a", "b"}, and either marker missing gives an empty list.
    size_t open = FindNoCase(document, kOpen);
    if (open == std::string::npos) return out;
    size_t start = open + kOpen.size();
    size_t close = FindNoCase(document, "</listenips>", start);
    if (close == std::string::npos) return out;
    std::istringstream words(document.substr(start, close - start));
    for (std::string w; words >> w;) out.push_back(w);
    return out;
}

void ConfigdListenIPCache::RegisterObserver(ConfigdListenIPCacheCallback* observer) {
    bool first = observers_.empty();
    observers_.insert(observer);
    // Only the change from no observers to some starts refreshing.
    if (first && !observers_.empty()) Refresh();
}

void ConfigdListenIPCache::DeregisterObserver(ConfigdListenIPCacheCallback* observer) {
    observers_.erase(observer);
    if (observers_.empty()) Stop();
}

void ConfigdListenIPCache::Stop() {
    if (timer_) {
        queue_->Delete(timer_);
        timer_ = nullptr;
    }
    if (request_) {
        factory_->stopRequest(request_, this);
        request_ = nullptr;
    }
}

void ConfigdListenIPCache::Refresh() {
    // Neither a second request nor a second timer is started while one is pending.
    if (!request_) request_ = factory_->createRequest(this, "/brix/stateoftheworld");
    if (!timer_)
        timer_ = queue_->Insert("ConfigdListenIPCache", this, kRefreshEvent, kRefreshSeconds);
}

void ConfigdListenIPCache::QueueEvent(int argument) {
    if (argument != kRefreshEvent) VORN_FATAL("Unknown event ID : " + std::to_string(argument));
    timer_ = nullptr;
    if (!observers_.empty()) Refresh();
}

void ConfigdListenIPCache::requestComplete(const ConfigdAmpRequest*, unsigned status,
                                           std::string& body) {
    // Cleared first because the factory finishes this request after the callback returns, so Stop
    // must not name it.
    request_ = nullptr;
    // A failed query keeps the last known addresses.
    if (status != 200) return;
    std::vector<std::string> fresh = ParseListenIPs(body);
    // Observers hear of a change only when the list differs, order included.
    if (fresh == ips_) return;
    ips_ = std::move(fresh);
    // An observer may leave while being told.
    std::set<ConfigdListenIPCacheCallback*> observers = observers_;
    for (ConfigdListenIPCacheCallback* o : observers)
        if (observers_.count(o)) o->ListenIPCacheChanged();
}

}  // namespace vorn
