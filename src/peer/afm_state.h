// The application firewall's state as the local traffic manager reports it
// ("/brix/afmstate"), asked for at most every kCacheSeconds and kept for the
// decision whether the firewall's own REST service is offered through the
// REST API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/future.h"
#include "foundation/kptr.h"
#include "peer/configd_amp_request.h"

namespace vorn {

// What one state query learnt.
struct AfmStateResult : RefCounted {
    enum VersionSupport : unsigned { kUnsupported = 0, kSupported = 1, kUnknownVersion = 2 };

    bool installed = false;
    bool running = false;
    bool enabled = false;
    bool rest_service_running = false;
    unsigned version_support = kUnknownVersion;

    // Installed, running, enabled and of a supported version: the firewall
    // whose REST service the REST API offers (once that service answers).
    bool ProxyWanted() const {
        return installed && running && enabled && version_support == kSupported;
    }
};

// One query of the firewall's state through the traffic manager. Fails
// with "Could not create AMP request" when the request cannot be sent,
// with the answer's status (and "<status> : <body>") when it is not 200,
// and with the body when the traffic manager reports an error.
class FutureAfmStateOp : public Future<KPtr<AfmStateResult>>, public ConfigdAmpReqCallback {
  public:
    static constexpr const char* kCommand = "/brix/afmstate";

    explicit FutureAfmStateOp(ConfigdAmpFactory* factory) : factory_(factory) {}
    ~FutureAfmStateOp() override;

    // Reads an answer of status 200 into `result`: quoted pairs
    // 'key' => 'value'. -1 when the answer is the traffic manager's error
    // report ("$afmerror..."); an answer saying that the status monitor is
    // not running gives every flag false and an unknown version.
    static int ParseState(std::string_view body, AfmStateResult& result);
    // The support of a reported version: versions up to 4.6 (followed by
    // '-' or '.' and more) are unsupported, every other one supported.
    static unsigned VersionSupport(std::string_view version);

    void requestComplete(const ConfigdAmpRequest* request, unsigned status,
                         std::string& body) override;

  protected:
    void StartWork() override;

  private:
    ConfigdAmpFactory* factory_;
    ConfigdAmpRequest* request_ = nullptr;
};

// The last known state, process-wide. The daemon installs its hooks once;
// until then (and in tests without them) the firewall counts as disabled.
class AfmState {
  public:
    // A result is reused for this long before the next query.
    static constexpr int64_t kCacheSeconds = 11;

    struct Hooks {
        // The loop's queue, for the queries' deliveries.
        Queue* queue = nullptr;
        // Whether the global settings enable the firewall.
        bool (*enabled)() = nullptr;
        // Called after the last result was replaced: by a query's outcome,
        // or by the firewall becoming disabled.
        void (*result_changed)() = nullptr;
    };
    static void SetHooks(const Hooks& hooks);
    // Forgets the hooks, the result and any query in flight (shutdown and
    // tests).
    static void Reset();

    // Refreshes the last result: nothing while a query is in flight; "not
    // enabled" at once, without a query, when the firewall is disabled;
    // otherwise a query when forced or when the last one is kCacheSeconds
    // old or more.
    static void CheckCache(bool force);
    // A new query, not yet started.
    static FutureAfmStateOp* GetFuture();
    // Replaces the last result (null: nothing known) and tells the hook.
    static void SetLastResult(KPtr<AfmStateResult> result);

    // Null until a query has answered, and after a failed one.
    static const KPtr<AfmStateResult>& LastResult();
    // The coarse clock's reading at the last replacement of the result
    // (queries' outcomes included), or -1.
    static int64_t LastUpdated();
    // True while a query is in flight: no other is started.
    static bool UpdatesBlocked();
};

}  // namespace vorn
