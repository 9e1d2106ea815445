/*
 * Asks the local traffic manager for the firewall's state over an AMP request, turns its quoted
 * 'key' => 'value' answer into an AfmStateResult, and keeps the latest result in one process-wide
 * store. CheckCache decides whether to ask. A disabled firewall gets an all-false result without
 * any query. An enabled one is queried when forced, or when the stored result has aged
 * kCacheSeconds. The store's blocked flag allows one query in flight at a time. Each outcome,
 * success or failure, goes through the store's callbacks, which clear the block, stamp the coarse
 * clock and call the result_changed hook.
 */
#include "peer/afm_state.h"

#include <strings.h>

#include <vector>

#include "foundation/clock.h"
#include "foundation/fatal.h"
#include "foundation/regex.h"

namespace vorn {

namespace {

// The patterns are fixed text, so a compile failure stops the process at first use instead of
// leaving a pattern that matches nothing.
RegEx CompileOrDie(std::string_view pattern, int options = 0) {
    RegEx regex;
    std::string error;
    if (regex.Compile(pattern, error, options) != 0)
        VORN_FATAL("Bad firewall state pattern '" + std::string(pattern) + "': " + error);
    return regex;
}

// The quoted value of a quoted key: 'key' => 'value'. False when the key
// is not there.
bool QuotedValue(std::string_view body, const RegEx& pattern, std::string& value) {
    std::vector<std::string> groups;
    if (!pattern.Search(body, groups)) return false;
    // Group 1 is the text between the value's quotes. On a miss `value` is left untouched, which
    // YesFlag relies on for its default.
    value = groups[1];
    return true;
}

// For example, "running" gives 'running'\s*=>\s*'([^']*)', which captures Yes from "'running' =>
// 'Yes'". The key must be a string literal so that it concatenates.
#define VORN_AFM_VALUE_PATTERN(key) CompileOrDie("'" key "'\\s*=>\\s*'([^']*)'")

bool YesFlag(std::string_view body, const RegEx& pattern) {
    std::string value = "No";  // what a missing key counts as
    QuotedValue(body, pattern, value);
    // Compared without case, so "YES" counts, while "No", an empty value or a missing key all
    // count as false.
    return strcasecmp(value.c_str(), "yes") == 0;
}

}  // namespace

// ---- FutureAfmStateOp ----

FutureAfmStateOp::~FutureAfmStateOp() {
    // Stops a request that is still outstanding when the query is destroyed before its answer.
    if (request_) factory_->stopRequest(request_, this);
}

void FutureAfmStateOp::StartWork() {
    if (factory_) request_ = factory_->createRequest(this, kCommand);
    // With no factory, or no request created, the query fails at once with -1.
    if (!request_) Fail(-1, "Could not create AMP request");
}

void FutureAfmStateOp::requestComplete(const ConfigdAmpRequest*, unsigned status,
                                       std::string& body) {
    // Cleared first so the destructor does not stop a request that has already finished.
    request_ = nullptr;  // finished: nothing to stop any more
    // For example, status 503 fails with code 503 and the message "503 : " followed by the body.
    if (status != 200) return Fail(int(status), std::to_string(status) + " : " + body);
    KPtr<AfmStateResult> result(new AfmStateResult);
    if (ParseState(body, *result) != 0) return Fail(-1, body);
    Complete(std::move(result));
}

int FutureAfmStateOp::ParseState(std::string_view body, AfmStateResult& result) {
    // Function-local statics, so each pattern is compiled once, on the first parse.
    static const RegEx installed = VORN_AFM_VALUE_PATTERN("installed");
    static const RegEx running = VORN_AFM_VALUE_PATTERN("running");
    static const RegEx enabled = VORN_AFM_VALUE_PATTERN("enabled");
    static const RegEx version = VORN_AFM_VALUE_PATTERN("version");
    // Only the value OK, in any case, counts; any other value or a missing key leaves the REST
    // service marked as not running.
    static const RegEx rest_ok = CompileOrDie("'restapiservice'\\s*=>\\s*'OK'", RegEx::kCaseless);

    if (body.substr(0, 9) == "$afmerror") return -1;
    // Without its status monitor the traffic manager knows nothing of the
    // firewall: every flag false and the version unknown.
    if (body.find("status monitor is not running") != std::string_view::npos) {
        result.installed = result.running = result.enabled = false;
        result.rest_service_running = false;
        result.version_support = AfmStateResult::kUnknownVersion;
        return 0;
    }

    result.installed = YesFlag(body, installed);
    result.running = YesFlag(body, running);
    result.enabled = YesFlag(body, enabled);
    result.rest_service_running = rest_ok.Search(body);
    std::string reported;
    result.version_support = QuotedValue(body, version, reported) ? VersionSupport(reported)
                                                                  : AfmStateResult::kUnknownVersion;
    return 0;
}

unsigned FutureAfmStateOp::VersionSupport(std::string_view version) {
    // "4.6-1" and "3.2.0" match and are unsupported; "4.7.0" and "10.1" do not match, because the
    // leading digit is not followed by the required pattern, and are supported.
    static const RegEx unsupported = CompileOrDie("^([0123]\\.\\d+|4\\.[0123456])[\\-\\.].*");
    return unsupported.Search(version) ? AfmStateResult::kUnsupported : AfmStateResult::kSupported;
}

#undef VORN_AFM_VALUE_PATTERN

// ---- AfmState ----

namespace {

// Receives the outcome of the query in flight, and holds the last result.
class AfmStateStore : public FutureCallback<KPtr<AfmStateResult>> {
  public:
    void FutureComplete(const Future<KPtr<AfmStateResult>>&, int,
                        const KPtr<AfmStateResult>& result) override {
        // Cleared before Store so that a result_changed hook which calls CheckCache can start the
        // next query.
        blocked = false;
        Store(result);
    }
    void FutureFailed(const Future<KPtr<AfmStateResult>>&, int, int, std::string_view) override {
        blocked = false;
        // A failure stores null, and the timestamp still moves, so the next unforced query waits
        // kCacheSeconds too.
        Store(nullptr);
    }
    void Store(KPtr<AfmStateResult> result) {
        last_result = std::move(result);
        last_updated = Clock::Coarse();
        if (hooks.result_changed) hooks.result_changed();
    }

    AfmState::Hooks hooks;
    KPtr<AfmStateResult> last_result;
    int64_t last_updated = -1;
    bool blocked = false;
};

AfmStateStore& Store() {
    static AfmStateStore store;
    return store;
}

}  // namespace

void AfmState::SetHooks(const Hooks& hooks) {
    Store().hooks = hooks;
}

void AfmState::Reset() {
    AfmStateStore& store = Store();
    store.CancelFutures();
    store.hooks = Hooks();
    store.last_result.reset();
    store.last_updated = -1;
    store.blocked = false;
}

void AfmState::CheckCache(bool force) {
    AfmStateStore& store = Store();
    if (store.blocked) return;
    // Missing hooks count as disabled.
    if (!store.hooks.enabled || !store.hooks.enabled()) {
        // Disabled: known without asking. Only a change is told.
        const KPtr<AfmStateResult>& last = store.last_result;
        // Skips a result equal to the default one, so repeated checks while disabled neither call
        // the hook nor move the timestamp.
        if (last && !last->installed && !last->running && !last->enabled &&
            !last->rest_service_running && last->version_support == AfmStateResult::kUnknownVersion)
            return;
        store.Store(KPtr<AfmStateResult>(new AfmStateResult));
        return;
    }
    // For example, with last_updated 100, a check at 110 (10 < 11) reuses the result and one at
    // 111 queries. A timestamp of -1 means nothing was stored yet.
    if (!force && store.last_updated >= 0 && Clock::Coarse() - store.last_updated < kCacheSeconds)
        return;
    // Without a queue nothing is asked, and nothing is blocked.
    if (!store.hooks.queue) return;
    // Stays set until FutureComplete or FutureFailed clears it.
    store.blocked = true;
    GetFuture()->RegisterAndStart(*store.hooks.queue, &store);
}

FutureAfmStateOp* AfmState::GetFuture() {
    return new FutureAfmStateOp(ConfigdAmpFactory::getFactory());
}

void AfmState::SetLastResult(KPtr<AfmStateResult> result) {
    // Same path as a query's outcome: the timestamp moves and the hook is called.
    Store().Store(std::move(result));
}

const KPtr<AfmStateResult>& AfmState::LastResult() {
    return Store().last_result;
}

int64_t AfmState::LastUpdated() {
    return Store().last_updated;
}

bool AfmState::UpdatesBlocked() {
    return Store().blocked;
}

}  // namespace vorn
