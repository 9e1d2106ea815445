// Process helpers: the installation root, detaching from the terminal, PID
// files, resource limits, descriptors and signal handlers.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>

namespace vorn {

// The installation root: VORNHOME (one trailing '/' removed), or derived from
// argv0 ("<root>/<dir>/bin/vorn.<name>"), which is then exported. Returns
// false when neither gives a root.
bool GetVornHome(const char* argv0, std::string& root);

// Flattens "." and ".." of an absolute path.
std::string FlattenPath(std::string_view path);

// Flushes the standard streams, makes a pipe and forks. When child_writes,
// the child keeps the write end and the parent the read end; otherwise the
// other way round. Each side gets its end in my_fd. Returns the fork result.
pid_t ProcessForkPipe(bool child_writes, int& my_fd);
// Parent side: waits for one byte; 'Y' means success.
bool ProcessWaitOnPipe(int fd);
// Child side: writes 'Y' and closes the pipe.
void ProcessCompleteOnPipe(int fd);

// Detach step 1: the launching process waits on the pipe and exits 0 on 'Y',
// 1 otherwise; the child calls setsid and keeps the write end. Returns the
// write end, or -1 with the reason in err.
int ProcessDetach1(std::string& err);
// Detach step 2: closes 0, 1 and 2, releases the launching process, and
// reopens the three on /dev/null. Returns false with the reason in err;
// odd_fd is set to a descriptor that did not land where expected.
bool ProcessDetach2(int pipe_fd, std::string& err, int& odd_fd);

// Raises the open-file soft limit to maxfds (0: the hard limit), and the
// resident-memory and process limits to their hard limits. Returns the
// open-file limit now in force.
long ProcessMaximise(long maxfds);
long ProcessMaxfdAvailable();

// Closes every descriptor from `from` up to `to` (-1: the limit).
void CloseFDs(int from, int to);

// The PID-file dance. If the file names a live process, fails with
// "<label> already running (PID: <pid>)" in err and returns 10. Otherwise
// empties dir except the names in keep, writes "<pid> <argv0>\n" and returns
// 0; a write failure returns -1 with the system error text in err.
int DoPidFile(const std::string& dir, const std::string& name, std::string_view label, pid_t pid,
              const char* argv0, const std::set<std::string>& keep, std::string& err);
// Removes every entry of dir (recursively) except those named in keep.
void DeleteDir(const std::string& dir, const std::set<std::string>* keep);
// Creates every missing component of path with that mode. 0 or -1 (errno).
int CreatePath(std::string_view path, unsigned mode);

// Installs a handler for one signal; false on failure.
bool SignalSetup(int signal, void (*handler)(int));
bool ExtendedSignalSetup(int signal, void (*handler)(int, siginfo_t*, void*), bool reset_once);

}  // namespace vorn
