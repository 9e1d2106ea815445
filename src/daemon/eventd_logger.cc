#include "daemon/eventd_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace vorn {

EventdLogger::EventdLogger(std::string root) : root_(std::move(root)) {
    SetFallbackFile("");
}

EventdLogger::~EventdLogger() {
    if (GlobalLogger() == this) SetGlobalLogger(nullptr);
}

void EventdLogger::SetFallbackFile(std::string_view path) {
    std::string p(path.empty() ? std::string_view("%vornhome%/brix/log/errors") : path);
    const std::string token = "%vornhome%";
    for (size_t at = p.find(token); at != std::string::npos; at = p.find(token, at + root_.size()))
        p.replace(at, token.size(), root_);
    fallback_path_ = p;
}

void EventdLogger::InitAsyncLogging(Multiplexer* mx) {
    mx_ = mx;
}

void EventdLogger::Log(int level, std::string_view message, const Tags& tags) {
    if (level > level_) return;
    Emit(level, ConstructLogLine(level, message, tags));
}

void EventdLogger::BlockingLog(int level, std::string_view message, Tag t1, Tag t2) {
    size_t start = 0;
    while (start <= message.size()) {
        size_t nl = message.find('\n', start);
        if (nl == std::string_view::npos) nl = message.size();
        Emit(level, ConstructLogLine(level, message.substr(start, nl - start), Tags{t1, t2}));
        start = nl + 1;
    }
}

void EventdLogger::Emit(int level, const std::string& line) {
    if (console_) ToConsole(level, line);
    // The event daemon's socket is not connected by this logger yet, so
    // every line is kept in the fallback file.
    WriteFallback(line);
}

void EventdLogger::WriteFallback(const std::string& line) {
    std::string out = LogDate(time(nullptr));
    out += ' ';
    for (char c : line) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '\n';
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (mx_ ? O_NONBLOCK : 0);
    int fd = open(fallback_path_.c_str(), flags, 0660);
    if (fd < 0) return;
    ssize_t n = write(fd, out.data(), out.size());
    (void)n;
    close(fd);
}

}  // namespace vorn
