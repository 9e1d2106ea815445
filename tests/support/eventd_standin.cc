// Event-daemon stand-in for tests and the demo.
//
//   vorn-eventd-standin SOCKETPATH LOGFILE
//
// Listens on a UNIX-domain stream socket, accepts any number of clients and
// appends every framed message (a NUL, the text, a NUL and a newline) as one
// line to LOGFILE; a newline inside a message is written as the two
// characters "\n". SIGTERM or SIGINT stops it and removes the socket.
// The socket appears only once it is listening, so a caller may wait for
// the path to exist.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

struct Client {
    int fd;
    std::string buf;
};

// Takes every complete frame out of buf and appends it to out. Bytes before
// a frame's opening NUL are skipped, so a client that joins mid-stream
// resynchronises on the next frame.
void TakeFrames(std::string& buf, std::string& out) {
    size_t pos = 0;
    for (;;) {
        size_t open = buf.find('\0', pos);
        if (open == std::string::npos) {
            pos = buf.size();
            break;
        }
        size_t close = buf.find('\0', open + 1);
        if (close == std::string::npos || close + 1 >= buf.size()) {
            pos = open;
            break;
        }
        for (size_t i = open + 1; i < close; ++i) {
            if (buf[i] == '\n')
                out += "\\n";
            else
                out += buf[i];
        }
        out += '\n';
        pos = close + 1;
        if (buf[pos] == '\n') ++pos;
    }
    buf.erase(0, pos);
}

bool AppendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SOCKETPATH LOGFILE\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string tmp = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (tmp.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "socket path too long: %s\n", path.c_str());
        return 1;
    }
    tmp.copy(addr.sun_path, tmp.size());

    int log = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        fprintf(stderr, "cannot open %s: %s\n", argv[2], strerror(errno));
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The stop signals are delivered only inside ppoll, so a signal can
    // never slip in between the flag test and the wait.
    sigset_t block, wait_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(tmp.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0) {
        fprintf(stderr, "cannot listen on %s: %s\n", tmp.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    // A socket left by an earlier run is replaced; anything else is not ours.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "%s exists and is not a socket\n", path.c_str());
        unlink(tmp.c_str());
        return 1;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "cannot create %s: %s\n", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }

    std::vector<Client> clients;
    int status = 0;
    while (!g_stop) {
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
        int n = ppoll(fds.data(), fds.size(), nullptr, &wait_mask);
        if (n < 0) {
            if (errno == EINTR) continue;
            perror("ppoll");
            status = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) clients.push_back({c, {}});
        }
        std::string out;
        std::vector<Client> kept;
        for (size_t i = 1; i < fds.size(); ++i) {
            Client& c = clients[i - 1];
            bool open = true;
            if (fds[i].revents) {
                char buf[65536];
                ssize_t r = read(c.fd, buf, sizeof buf);
                if (r > 0)
                    c.buf.append(buf, size_t(r));
                else if (r == 0 || errno != EINTR)
                    open = false;
                TakeFrames(c.buf, out);
            }
            if (open)
                kept.push_back(std::move(c));
            else
                close(c.fd);  // an unfinished frame is dropped with its client
        }
        for (size_t i = fds.size() - 1; i < clients.size(); ++i)
            kept.push_back(std::move(clients[i]));
        clients = std::move(kept);
        if (!out.empty() && !AppendAll(log, out)) {
            perror("write");
            status = 1;
            break;
        }
    }
    for (const Client& c : clients) close(c.fd);
    close(listener);
    unlink(path.c_str());
    close(log);
    return status;
}
