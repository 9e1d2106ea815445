// The local traffic manager's listen addresses, kept fresh while anyone
// watches them: the statistics of addresses list one entry per address,
// and only the traffic manager knows which it listens on.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "foundation/queue.h"
#include "peer/configd_amp_request.h"

namespace vorn {

class ConfigdListenIPCacheCallback {
  public:
    virtual ~ConfigdListenIPCacheCallback() = default;
    // The list of addresses changed.
    virtual void ListenIPCacheChanged() = 0;
};

class ConfigdListenIPCache : public QueueObject, public ConfigdAmpReqCallback {
  public:
    static constexpr int kRefreshEvent = 300;
    static constexpr int kRefreshSeconds = 10;

    ConfigdListenIPCache(ConfigdAmpFactory* factory, Queue* queue)
        : factory_(factory), queue_(queue) {}
    ~ConfigdListenIPCache() override;

    // The first observer starts the refreshing; it goes on every ten
    // seconds until the last one leaves.
    void RegisterObserver(ConfigdListenIPCacheCallback* observer);
    void DeregisterObserver(ConfigdListenIPCacheCallback* observer);
    const std::vector<std::string>& GetListenIPs() const { return ips_; }

    // The addresses between <listenips> and </listenips> (markers in any
    // case), split at white space.
    static std::vector<std::string> ParseListenIPs(const std::string& document);

    void QueueEvent(int argument) override;
    void requestComplete(const ConfigdAmpRequest* request, unsigned status,
                         std::string& body) override;

  private:
    void Refresh();
    void Stop();

    ConfigdAmpFactory* factory_;
    Queue* queue_;
    std::vector<std::string> ips_;
    std::set<ConfigdListenIPCacheCallback*> observers_;
    ConfigdAmpRequest* request_ = nullptr;
    QueueEntry* timer_ = nullptr;
};

}  // namespace vorn
