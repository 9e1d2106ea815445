// What the worker builds once and lends to every piece that needs the loop,
// the commit lock, the settings or the resource tree. Pieces take it in
// their constructors (or as an argument) instead of reaching for
// process-wide setters, so that each of them can be built in a unit test
// with a context of the test's own.
//
// A plain struct: every pointer is borrowed and outlives whatever holds the
// context. The higher layers' types are only declared here; a user includes
// the header of the type it dereferences.
#pragma once

#include <string>

namespace vorn {

class DNS;
class Logger;
class Multiplexer;
class Queue;
class QueueLock;
class Resource;
struct DaemonSettings;  // storage/configd_settings.h

struct DaemonContext {
    // The loop: readiness of descriptors, timers and futures' deliveries.
    Multiplexer* mx = nullptr;
    Queue* queue = nullptr;
    // Serialises changes of the configuration.
    QueueLock* commit_lock = nullptr;
    // The daemon's settings as of the last scan, which refreshes them in
    // place (ConfigDSettings::Current() in the daemon).
    const DaemonSettings* settings = nullptr;
    // The root of the resource tree that request paths resolve against.
    Resource* root = nullptr;
    // Where this daemon's messages go (null: the process's default sink).
    Logger* logger = nullptr;
    // The resolver; null where look-ups cannot run.
    DNS* dns = nullptr;

    // The installation ($VORNHOME), its configuration tree and the daemon's
    // internal directory.
    std::string home;
    std::string conf_dir;
    std::string internal_dir;

    // The port of the REST API; a connection accepted on another port is
    // not kept alive.
    unsigned rest_port = 0;

    // Runs one pass of the loop, waiting at most the time given; used by
    // code that must wait synchronously for a future. Null where there is
    // no loop to run (then only the queue is processed).
    void (*loop_pass)(int max_seconds, int max_millis) = nullptr;
};

}  // namespace vorn
