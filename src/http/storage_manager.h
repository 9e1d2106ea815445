// The gate between requests that write configuration and reloads of the
// configuration from disk: a reload waits for the writers in flight, and
// writers that arrive meanwhile wait for the reload.
#pragma once

#include <set>
#include <string>

namespace vorn {

class HTTPConnection;

class StorageManager {
  public:
    // True when the connection may go on (it becomes a current writer);
    // false when it must wait for ConfigReloaded.
    static bool RestApiCanContinue(HTTPConnection* conn);
    static void RestApiRequestDone(HTTPConnection* conn);
    static void RestApiRequestAbandoned(HTTPConnection* conn);
    static bool IsCurrentWriter(HTTPConnection* conn);
    static bool IsPendingWriter(HTTPConnection* conn);

    static void SignalledHUP();
    // Starts a reload unless writers are active; true when it may start.
    static bool SolicitReloadConfig();
    // Ends a reload; true when waiting writers may go on.
    static bool ConfigReloaded();
    static bool ReadPending();
    static std::string DumpState();

  private:
    static std::set<HTTPConnection*> current_, pending_;
    static bool read_pending_, read_in_progress_;
};

}  // namespace vorn
