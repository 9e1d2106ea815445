/*
 * Authenticates REST users in three steps: a cache keyed by user name plus password digest, the
 * local account read from sd_info, and then a run of the external restd-auth program. One
 * AuthProcess serves all the callbacks that wait on the same key. It feeds the program a single
 * tab-separated line and parses its single-line answer. Finish removes the run from the shared
 * Runs table, caches a successful result and then calls every waiter. A callback's destructor
 * takes it out of every run's waiting set, so no run can call it after it has been destroyed.
 */
#include "http/session_user.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/daemon_context.h"
#include "foundation/file_io.h"
#include "foundation/log.h"
#include "foundation/multiplexer.h"
#include "foundation/process_runner.h"
#include "http/http_headers.h"
#include "storage/configd_settings.h"

namespace vorn {

namespace {

using rest_errors::kAuthError;
using rest_errors::kAuthInvalid;
using rest_errors::kShutdown;

// These hold the local account's name and crypt hash. Load fills them, and while either one is
// empty Check refuses every pair.
std::string g_sd_user, g_sd_hash;

std::unordered_map<std::string, SessionUser>& Cache() {
    static std::unordered_map<std::string, SessionUser> cache;
    return cache;
}

// Any byte up to and including space counts as blank, so control characters are trimmed as well as
// spaces.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (unsigned char)s.front() <= ' ') s.remove_prefix(1);
    while (!s.empty() && (unsigned char)s.back() <= ' ') s.remove_suffix(1);
    return s;
}

// There is always at least one field: an empty input gives one empty field and "a\t\tb" gives "a",
// "", "b". Callers can therefore read f[0] without a size check.
std::vector<std::string_view> SplitTabs(std::string_view s) {
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        size_t tab = s.find('\t', start);
        out.push_back(s.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

bool ParseInt(std::string_view s, long long& v) {
    if (s.empty()) return false;
    bool neg = s[0] == '-';
    if (neg || s[0] == '+') s.remove_prefix(1);
    // The limit of 12 digits keeps v well inside long long, so minutes * 60 cannot overflow later
    // either (999999999999 * 60 is about 6e13).
    if (s.empty() || s.size() > 12) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (neg) v = -v;
    return true;
}

// One run of the external authenticator and the requests waiting for it.
class AuthProcess : public ProcessRunner, public Deletable {
  public:
    AuthProcess(const DaemonContext& ctx, std::string key, std::string user)
        : ProcessRunner(ctx.mx, ctx.queue, "restd-auth", 30),
          loop_(ctx.mx),
          key_(std::move(key)),
          user_(std::move(user)) {}

    std::set<SessionUserCallback*> waiting;

    // Reports the outcome once, then leaves the table and is freed by the
    // loop (it may be inside its own callback here).
    void Finish(const SessionUser* ok, const RestError& err, const std::string& user) {
        // A second call returns at once, so every waiter hears exactly one outcome and DeferDelete
        // runs once.
        if (done_) return;
        done_ = true;
        // The run leaves Runs, and a success is cached, before any callback runs. A callback that
        // authenticates again therefore hits the cache or starts a new run instead of joining this
        // finished one.
        Runs().erase(key_);
        if (ok) Cache().insert_or_assign(key_, *ok);
        // Callbacks run on a moved-out copy of the set, so changes to `waiting` during the
        // callbacks do not disturb the loop.
        auto callbacks = std::move(waiting);
        waiting.clear();
        for (SessionUserCallback* cb : callbacks) {
            if (ok)
                cb->UserAuthenticateSuccess(*ok, AuthAsyncState::kAsync);
            else
                cb->UserAuthenticateFailure(user, err, AuthAsyncState::kAsync);
        }
        loop_->DeferDelete(this);
    }

    static std::unordered_map<std::string, AuthProcess*>& Runs() {
        static std::unordered_map<std::string, AuthProcess*> runs;
        return runs;
    }

  protected:
    void ProgramFinished() override {
        std::string_view out = Trim(OutputText());
        std::string_view err = Trim(ErrorText());
        // Any text on stderr, or an empty stdout, counts as an authenticator error even if stdout
        // also holds an answer.
        if (!err.empty() || out.empty()) {
            if (!err.empty())
                Error(WARN, "restd-auth reported: " + std::string(err), "restauthuser");
            return Finish(nullptr, kAuthError.Make(), user_);
        }
        auto f = SplitTabs(out);
        // The answer must be exactly "SUCCESS\t<authenticator>\t<group>\t<minutes>"; field 2
        // becomes the group and field 1 the authenticator.
        if (f[0] == "SUCCESS" && f.size() == 4) {
            long long minutes;
            if (!ParseInt(f[3], minutes)) return Finish(nullptr, kAuthError.Make(), user_);
            // A value of zero or less means no user time-out. Otherwise minutes become seconds,
            // capped, so "30" gives 1800.
            unsigned seconds = minutes <= 0 ? 0 : unsigned(std::min(minutes * 60, 0x7fffffffLL));
            SessionUser user(user_, std::string(f[2]), std::string(f[1]), seconds);
            return Finish(&user, RestError(), user_);
        }
        if (f[0] == "FAILURE" && f.size() >= 2)
            return Finish(nullptr, kAuthInvalid.Make(), f[1] == "invalid_no_local" ? "" : user_);
        Finish(nullptr, kAuthError.Make(), user_);
    }
    void ProgramTimedOut() override {
        Error(WARN, "restd-auth timed out", "restauthuser");
        Finish(nullptr, kAuthError.Make(), user_);
    }

  private:
    Multiplexer* loop_;
    std::string key_, user_;
    bool done_ = false;
};

}  // namespace

SessionUser::SessionUser(std::string name, std::string group, std::string authenticator,
                         unsigned timeout_seconds)
    : name_(std::move(name)),
      group_(std::move(group)),
      authenticator_(std::move(authenticator)),
      timeout_(timeout_seconds) {
    // The cache lifetime follows the same rule as Session::IdleSeconds. With a timeout of 600 and
    // an AuthTimeout of 300 the entry expires after 300 s, and timeout 0 uses AuthTimeout.
    unsigned cache = ConfigDSettings::AuthTimeout();
    expiry_ = Clock::Coarse() + ((timeout_ && timeout_ <= cache) ? timeout_ : cache);
}

std::string SessionUser::GenAuthKey(const std::string& user, const std::string& password) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Only the MD5 digest of the password is kept, always 16 bytes, so a key never holds the
    // password.
    EVP_Digest(password.data(), password.size(), md, &len, EVP_md5(), nullptr);
    return user + '\t' + std::string(reinterpret_cast<char*>(md), len);
}

size_t SessionUser::ActiveRuns() {
    return AuthProcess::Runs().size();
}

int SessionUser::AuthenticateUser(const DaemonContext& ctx, const std::string& user,
                                  const std::string& password, const std::string& client_ip,
                                  SessionUserCallback* cb) {
    // A tab or control character would forge fields of the authenticator's
    // input line; such a name cannot belong to anyone.
    if (std::any_of(user.begin(), user.end(),
                    [](char c) { return (unsigned char)c < 32 || c == 127; })) {
        cb->UserAuthenticateFailure(user, kAuthInvalid.Make(), AuthAsyncState::kSync);
        return 1;
    }
    std::string key = GenAuthKey(user, password);
    auto& cache = Cache();
    // A cached entry is used only until its own expiry, which was set when the entry was built.
    if (auto it = cache.find(key); it != cache.end()) {
        if (it->second.expiry() > Clock::Coarse()) {
            SessionUser found = it->second;
            cb->UserAuthenticateSuccess(found, AuthAsyncState::kSync);
            return 1;
        }
        // An expired entry is removed so that the checks below decide afresh.
        cache.erase(it);
    }
    if (SDInfo::Check(user, password)) {
        SessionUser local(user, "admin", "local", 0);
        // Local logins are cached too, and SDInfo::Load flushes the cache so that an edited
        // sd_info takes effect.
        cache.insert_or_assign(key, local);
        cb->UserAuthenticateSuccess(local, AuthAsyncState::kSync);
        return 1;
    }
    // Identical credentials already being checked join that run, and no second program is started.
    if (auto it = AuthProcess::Runs().find(key); it != AuthProcess::Runs().end()) {
        it->second->waiting.insert(cb);
        return 0;
    }
    auto* run = new AuthProcess(ctx, key, user);
    // The password is Base64-encoded, so its bytes cannot break the tab- and newline-delimited
    // input line.
    run->AddInput(user + "\t" + Base64Encode(password) + "\t" + client_ip + "\n");
    if (run->Start({ctx.home + "/brix/bin/restd-auth"}) != 0) {
        Error(SERIOUS, "Failed to start restauthuser process: " + run->ErrorText(),
              "startrestauthuser", "brixswerror");
        // The run was never put in Runs, so it is deleted here directly and the callback fails at
        // once.
        delete run;
        cb->UserAuthenticateFailure(user, kAuthError.Make(), AuthAsyncState::kSync);
        return 1;
    }
    run->waiting.insert(cb);
    // The run is registered only after a successful start, under the same key that Finish later
    // erases.
    AuthProcess::Runs()[key] = run;
    return 0;
}

void SessionUser::FlushAuthenticationCache() {
    Cache().clear();
}

void SessionUser::ShutdownAuthentication() {
    std::vector<AuthProcess*> runs;
    // The pointers are copied first because Finish erases each run from Runs, which would
    // invalidate an iterator over that map.
    for (auto& [key, run] : AuthProcess::Runs()) runs.push_back(run);
    for (AuthProcess* run : runs) {
        run->Abort(SIGTERM);
        run->Finish(nullptr, kShutdown.Make(), "");
    }
    FlushAuthenticationCache();
}

SessionUserCallback::~SessionUserCallback() {
    // This keeps a destroyed callback out of every pending run, so Finish never calls it.
    for (auto& [key, run] : AuthProcess::Runs()) run->waiting.erase(this);
}

void SDInfo::Load(const std::string& root) {
    // The cache is flushed first, so local logins cached under the old file stop working at once.
    SessionUser::FlushAuthenticationCache();
    g_sd_user.clear();
    g_sd_hash.clear();
    // A missing or unreadable file leaves the account unset.
    std::string text;
    ReadWholeFile(root + "/brix/etc/sd_info", text);
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline gets npos from find, which is clamped to the text size.
        size_t end = std::min(text.find('\n', start), text.size());
        std::string_view l = Trim(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (l.empty() || l[0] == '#') continue;
        // A line such as "username  alice" splits at its first blank into key "username" and value
        // "alice". A line with no blank gives an empty value. A later line with the same key
        // overrides an earlier one.
        size_t sp = l.find_first_of(" \t");
        std::string_view key = l.substr(0, sp);
        std::string_view value = sp == std::string_view::npos ? "" : Trim(l.substr(sp));
        if (key == "username") g_sd_user = value;
        if (key == "password") g_sd_hash = value;
    }
}

bool SDInfo::Check(const std::string& user, const std::string& password) {
    // Neither comparison stops at the first differing byte, so response
    // times tell nothing about how much of the name or hash was right.
    if (g_sd_user.empty() || g_sd_hash.empty() || user.size() != g_sd_user.size() ||
        CRYPTO_memcmp(user.data(), g_sd_user.data(), user.size()) != 0)
        return false;
    // The zero-initialised crypt_data is the state crypt_r needs on its first use.
    struct crypt_data data {};
    // The stored hash serves as crypt's setting, so the same algorithm and salt are applied to the
    // password given.
    const char* got = crypt_r(password.c_str(), g_sd_hash.c_str(), &data);
    // A null result, or one that starts with '*', is treated as a failed hash and never as a
    // match.
    if (!got || got[0] == '*') return false;
    size_t n = strlen(got);
    return n == g_sd_hash.size() && CRYPTO_memcmp(got, g_sd_hash.data(), n) == 0;
}

const std::string& SDInfo::UserName() {
    return g_sd_user;
}

}  // namespace vorn
