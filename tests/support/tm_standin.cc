// Traffic-manager stand-in for tests and the demo.
//
//   vorn-tm-standin HOME [--keypair BASE]
//
// Plays the local traffic manager's side towards the daemon of the
// installation at HOME: it keeps brix/internal/pid, listens on the
// cluster-communication port and address of the local member (from
// brix/global.cfg), and answers the internal requests from the
// configuration directory:
//
//   POST /brix/snmpget         one line per OID of the body:
//                              "<oid>:Counter64:<sum of the OID's numbers>"
//   GET  /brix/stream-status   an 'E' record, one 'T' record per enabled
//                              virtual server, a blank line; then the
//                              connection stays open until the client goes
//   GET  /brix/stateoftheworld listen addresses (traffic IP groups and the
//                              virtual servers' listen_on_hosts), failed
//                              nodes, errors, traffic IP errors
//   GET  /brix/afmstate        the application firewall's flags
//
// Every request must carry the header Commkey with the content of
// conf/commkey, or it is answered 403. With the address "*" or 127.0.0.1
// it speaks plain HTTP; with any other address TLS, presenting the control
// key pair (or the pair BASE.public / BASE.private) and accepting only a
// client presenting the control certificate.
//
// Knobs, one per line of brix/internal/tm-standin.knobs, read at every
// request so that a test can change them while it runs:
//   silent [PATH]        read requests (for PATH only, if given) and never
//                        answer them
//   error                answer 500
//   slow SECONDS         wait that long before answering
//   endless              stream-status never ends its records
//   offset N             add N to every snmpget value
//   snmpvalues FILE      snmpget answers the OIDs listed in FILE (lines
//                        "<oid> <type>:<value>") with those, the others as
//                        above; a listed value "-" leaves the OID out
//   snmpreply FILE       snmpget answers FILE's bytes, whatever was asked
//   streamstatus FILE    stream-status sends FILE's records instead
//   stateoftheworld FILE stateoftheworld answers FILE's bytes instead
//   status PATH CODE     answer CODE (no body) to requests for PATH
//   listenips A B ...    answer these listen addresses instead
//   afm TEXT             answer TEXT to /brix/afmstate
//
// Files named by knobs are relative to brix/internal unless absolute.
//
// The body of the last snmpget request is kept in
// brix/log/tm-standin.snmpget. It appends what it sees to
// brix/log/tm-standin.log: "listening ...",
// "request <method> <path> commkey=<ok|bad>", and on SIGHUP, after
// re-reading the configuration, "hangup <count> marker=<yes|no>" (whether
// brix/internal/signal existed). SIGTERM or SIGINT stops it and removes
// the pid file.

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_hangups = 0;  // received so far

void OnStop(int) {
    g_stop = 1;
}
void OnHangup(int) {
    g_hangups = g_hangups + 1;
}

std::string g_home;
std::mutex g_mutex;  // guards the configuration and the log

using KeyValues = std::map<std::string, std::string>;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A key/value configuration file: the key, white space, the value.
KeyValues ReadKeyValues(const std::string& path) {
    KeyValues kv;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        size_t sp = line.find_first_of(" \t");
        if (line.empty() || line[0] == '#') continue;
        if (sp == std::string::npos)
            kv[line] = "";
        else
            kv[line.substr(0, sp)] = Trim(line.substr(sp));
    }
    return kv;
}

std::map<std::string, KeyValues> ReadDirectory(const std::string& dir) {
    std::map<std::string, KeyValues> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            out[name] = ReadKeyValues(dir + "/" + name);
        }
        closedir(d);
    }
    return out;
}

struct Config {
    unsigned port = 0;
    std::string bind = "*";
    std::string commkey;
    std::map<std::string, KeyValues> vservers, tips;
};
Config g_config;

Config LoadConfig() {
    Config c;
    KeyValues tm = ReadKeyValues(g_home + "/brix/global.cfg");
    c.port = unsigned(atoi(tm["cluster_comms!port"].c_str()));
    if (!tm["cluster_comms!bind_ip"].empty()) c.bind = tm["cluster_comms!bind_ip"];
    c.commkey = Trim(ReadFile(g_home + "/brix/conf/commkey"));
    c.vservers = ReadDirectory(g_home + "/brix/conf/vservers");
    c.tips = ReadDirectory(g_home + "/brix/conf/flipper");
    return c;
}

void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::ofstream out(g_home + "/brix/log/tm-standin.log", std::ios::app);
    out << line << "\n";
}

KeyValues ReadKnobs() {
    return ReadKeyValues(g_home + "/brix/internal/tm-standin.knobs");
}

// A connection, plain or TLS, with blocking reads and writes.
struct Conn {
    int fd;
    SSL* ssl = nullptr;
    ssize_t Read(char* buf, size_t n) {
        if (ssl) {
            int r = SSL_read(ssl, buf, int(n));
            return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return recv(fd, buf, n, 0);
    }
    bool WriteAll(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t r = ssl ? SSL_write(ssl, s.data() + done, int(s.size() - done))
                            : send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    }
    // Waits until the client closes (or a day passes).
    void Hold() {
        char buf[512];
        while (!g_stop && Read(buf, sizeof buf) > 0) {
        }
    }
};

uint64_t OidSum(const std::string& oid) {
    uint64_t sum = 0, part = 0;
    for (char c : oid + ".") {
        if (c >= '0' && c <= '9') {
            part = part * 10 + uint64_t(c - '0');
        } else {
            sum += part;
            part = 0;
        }
    }
    return sum;
}

// The file a knob names: relative names are under brix/internal.
std::string KnobFile(const KeyValues& knobs, const char* knob) {
    auto it = knobs.find(knob);
    if (it == knobs.end() || it->second.empty()) return "";
    return it->second[0] == '/' ? it->second : g_home + "/brix/internal/" + it->second;
}

std::string SnmpGet(const std::string& body, const KeyValues& knobs) {
    if (knobs.count("snmpreply")) return ReadFile(KnobFile(knobs, "snmpreply"));
    uint64_t offset = knobs.count("offset") ? std::stoull(knobs.at("offset")) : 0;
    KeyValues scripted;
    if (knobs.count("snmpvalues")) scripted = ReadKeyValues(KnobFile(knobs, "snmpvalues"));
    std::string out;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
        std::string oid = Trim(line);
        if (oid.empty()) continue;
        auto it = scripted.find(oid);
        if (it == scripted.end()) {
            out += oid + ":Counter64:" + std::to_string(OidSum(oid) + offset) + "\n";
        } else if (it->second != "-") {
            out += oid + ":" + it->second + "\n";
        }
    }
    return out;
}

bool Enabled(const KeyValues& kv) {
    auto it = kv.find("enabled");
    return it != kv.end() && (it->second == "yes" || it->second == "true");
}

std::string StreamStatus(const Config& c) {
    std::string records;
    int level = 6;
    for (const auto& [name, vs] : c.vservers) {
        if (!Enabled(vs)) continue;
        auto get = [&](const char* key, const char* fallback) {
            auto it = vs.find(key);
            return it == vs.end() || it->second.empty() ? std::string(fallback) : it->second;
        };
        if (get("pool", "").empty()) level = 5;
        // name, pool, port, throughput, redirect pools
        records += "T " + name + "\t" + get("pool", "discard") + "\t" + get("port", "80") +
                   "\t0\t" + get("redirect_pools", "") + "\n";
    }
    return "E " + std::to_string(level) + "\n" + records;
}

std::string StateOfTheWorld(const Config& c, const KeyValues& knobs) {
    std::vector<std::string> ips, errors;
    if (knobs.count("listenips")) {
        ips = Words(knobs.at("listenips"));
    } else {
        for (const auto& [name, tip] : c.tips) {
            auto it = tip.find("enabled");
            if (it != tip.end() && it->second == "no") continue;
            auto addrs = tip.find("ipaddresses");
            if (addrs != tip.end())
                for (auto& a : Words(addrs->second)) ips.push_back(a);
        }
        for (const auto& [name, vs] : c.vservers) {
            auto any = vs.find("listen_on_any");
            auto hosts = vs.find("listen_on_hosts");
            if (any != vs.end() && any->second == "no" && hosts != vs.end())
                for (auto& a : Words(hosts->second)) ips.push_back(a);
        }
    }
    for (const auto& [name, vs] : c.vservers) {
        auto pool = vs.find("pool");
        if (Enabled(vs) && (pool == vs.end() || pool->second.empty()))
            errors.push_back("vservers\t" + name + "\t5\tVirtual server has no pool");
    }
    std::string out = "<listenips>\n";
    for (auto& ip : ips) out += ip + "\n";
    out += "</listenips>\n<failednodes>\n</failednodes>\n<errors>\n";
    for (auto& e : errors) out += e + "\n";
    out += "</errors>\n<flipper_errors>\n</flipper_errors>\n";
    return out;
}

std::string Response(int code, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(code) + " " + reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void Serve(Conn& conn) {
    std::string in;
    char buf[4096];
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = conn.Read(buf, sizeof buf);
        if (n <= 0 || in.size() > 65536) return;
        in.append(buf, size_t(n));
    }
    std::istringstream head(in.substr(0, head_end));
    std::string method, path, version, line;
    head >> method >> path >> version;
    std::getline(head, line);
    std::map<std::string, std::string> fields;
    while (std::getline(head, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = char(tolower(ch));
        fields[name] = Trim(line.substr(colon + 1));
    }
    size_t length =
        fields.count("content-length") ? size_t(atol(fields["content-length"].c_str())) : 0;
    std::string body = in.substr(head_end + 4);
    while (body.size() < length) {
        ssize_t n = conn.Read(buf, sizeof buf);
        if (n <= 0) return;
        body.append(buf, size_t(n));
    }

    Config config;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        config = g_config;
    }
    bool key_ok =
        fields.count("commkey") && !config.commkey.empty() && fields["commkey"] == config.commkey;
    Log("request " + method + " " + path + " commkey=" + (key_ok ? "ok" : "bad"));
    if (!key_ok) {
        conn.WriteAll(Response(403, "Forbidden", "Bad communication key\n"));
        return;
    }
    KeyValues knobs = ReadKnobs();
    if (knobs.count("silent") && (knobs["silent"].empty() || knobs["silent"] == path))
        return conn.Hold();
    if (knobs.count("slow"))
        std::this_thread::sleep_for(std::chrono::seconds(atoi(knobs["slow"].c_str())));
    if (knobs.count("error")) {
        conn.WriteAll(Response(500, "Internal Server Error", "Failed\n"));
        return;
    }
    if (knobs.count("status")) {
        std::vector<std::string> words = Words(knobs["status"]);
        if (words.size() == 2 && words[0] == path) {
            conn.WriteAll(Response(atoi(words[1].c_str()), "Scripted", ""));
            return;
        }
    }
    if (path == "/brix/snmpget" && method == "POST") {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            std::ofstream(g_home + "/brix/log/tm-standin.snmpget") << body;
        }
        conn.WriteAll(Response(200, "OK", SnmpGet(body, knobs)));
    } else if (path == "/brix/stream-status" && method == "GET") {
        // A stream: no length, records as they come, a blank line closing
        // the current set, and the connection left open.
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
        out += knobs.count("streamstatus") ? ReadFile(KnobFile(knobs, "streamstatus"))
                                           : StreamStatus(config);
        if (!knobs.count("endless")) out += "\n";
        if (conn.WriteAll(out)) conn.Hold();
    } else if (path == "/brix/stateoftheworld" && method == "GET") {
        conn.WriteAll(Response(200, "OK",
                               knobs.count("stateoftheworld")
                                   ? ReadFile(KnobFile(knobs, "stateoftheworld"))
                                   : StateOfTheWorld(config, knobs)));
    } else if (path == "/brix/afmstate" && method == "GET") {
        std::string afm = knobs.count("afm") ? knobs["afm"]
                                             : "'installed' => 'no', 'running' => 'no', "
                                               "'enabled' => 'no', 'restapiservice' => 'FAIL'";
        conn.WriteAll(Response(200, "OK", afm + "\n"));
    } else {
        conn.WriteAll(Response(404, "Not Found", "Unknown request\n"));
    }
}

std::string g_control_der;

std::string CertDER(X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), size_t(n)) : "";
    OPENSSL_free(der);
    return out;
}

// Only a client presenting exactly the control certificate is accepted.
int VerifyClient(X509_STORE_CTX* store, void*) {
    X509* cert = X509_STORE_CTX_get0_cert(store);
    return cert && CertDER(cert) == g_control_der ? 1 : 0;
}

SSL_CTX* MakeTLS(const std::string& keypair_base) {
    std::string control = g_home + "/brix/etc/control/control";
    std::string base = keypair_base.empty() ? control : keypair_base;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (base + ".public").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (base + ".private").c_str(), SSL_FILETYPE_PEM) != 1) {
        fprintf(stderr, "vorn-tm-standin: cannot load key pair %s\n", base.c_str());
        return nullptr;
    }
    FILE* f = fopen((control + ".public").c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    if (!cert) {
        fprintf(stderr, "vorn-tm-standin: cannot read the control certificate\n");
        return nullptr;
    }
    g_control_der = CertDER(cert);
    X509_free(cert);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyClient, nullptr);
    return ctx;
}

void Connection(int fd, SSL_CTX* ctx) {
    Conn conn{fd};
    if (ctx) {
        conn.ssl = SSL_new(ctx);
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) {
            unsigned long e = ERR_get_error();
            Log(std::string("tls refused: ") + (e ? ERR_reason_error_string(e) : "closed"));
            SSL_free(conn.ssl);
            close(fd);
            return;
        }
    }
    Serve(conn);
    if (conn.ssl) {
        SSL_shutdown(conn.ssl);
        SSL_free(conn.ssl);
    }
    close(fd);
}

int Listen(const Config& c) {
    sockaddr_storage addr{};
    socklen_t len;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (c.bind == "*") {
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(uint16_t(c.port));
        len = sizeof *a4;
    } else if (inet_pton(AF_INET, c.bind.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(uint16_t(c.port));
        len = sizeof *a4;
    } else if (inet_pton(AF_INET6, c.bind.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(uint16_t(c.port));
        len = sizeof *a6;
    } else {
        fprintf(stderr, "vorn-tm-standin: bad bind address '%s'\n", c.bind.c_str());
        return -1;
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
        fprintf(stderr, "vorn-tm-standin: cannot listen on %s:%u: %s\n", c.bind.c_str(), c.port,
                strerror(errno));
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    std::string keypair;
    if (argc == 4 && std::string(argv[2]) == "--keypair") keypair = argv[3];
    if (argc != 2 && keypair.empty()) {
        fprintf(stderr, "usage: %s HOME [--keypair BASE]\n", argv[0]);
        return 2;
    }
    g_home = argv[1];
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnStop);
    signal(SIGINT, OnStop);
    signal(SIGHUP, OnHangup);

    g_config = LoadConfig();
    if (g_config.port == 0) {
        fprintf(stderr, "vorn-tm-standin: no cluster_comms!port in %s/brix/global.cfg\n",
                g_home.c_str());
        return 1;
    }
    bool tls = g_config.bind != "*" && g_config.bind != "127.0.0.1";
    SSL_CTX* ctx = tls ? MakeTLS(keypair) : nullptr;
    if (tls && !ctx) return 1;
    int listener = Listen(g_config);
    if (listener < 0) return 1;

    std::string pid_path = g_home + "/brix/internal/pid";
    {
        std::ofstream pid(pid_path + ".tmp");
        pid << getpid() << "\n";
    }
    rename((pid_path + ".tmp").c_str(), pid_path.c_str());
    Log("listening " + g_config.bind + ":" + std::to_string(g_config.port) +
        (tls ? " tls" : " plain"));

    unsigned hangups = 0;
    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        int r = poll(&p, 1, 100);
        // Each hang-up is recorded, even when several came in one wait.
        while (hangups < unsigned(g_hangups)) {
            struct stat st;
            bool marker = stat((g_home + "/brix/internal/signal").c_str(), &st) == 0;
            Config fresh = LoadConfig();
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_config.vservers = fresh.vservers;
                g_config.tips = fresh.tips;
                g_config.commkey = fresh.commkey;
            }
            Log("hangup " + std::to_string(++hangups) + " marker=" + (marker ? "yes" : "no"));
        }
        if (r > 0 && (p.revents & POLLIN)) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::thread(Connection, fd, ctx).detach();
        }
    }
    close(listener);
    // The file is ours only while it still names this process.
    if (atoi(ReadFile(pid_path).c_str()) == getpid()) unlink(pid_path.c_str());
    // Connection threads may still hold their clients; they end with the
    // process, without the exit handlers that would count what they hold.
    _exit(0);
}
