/*
 * Turns resolv.conf and hosts-file text into lookup structures. ForEachLine feeds each line to a
 * parser, and Words splits the line into fields up to a comment. Each keyword line or address line
 * then fills a DNSResolvConf or the two maps of DNSHostsFile. SearchCandidates orders the names a
 * query should try. Find and FindName answer lookups using the same normalised key the parser
 * stored.
 */
#include "foundation/dns_config.h"

#include "foundation/dns_message.h"

namespace vorn {

namespace {

// Splits a line into blank-separated words, stopping at a comment.
std::vector<std::string_view> Words(std::string_view line, std::string_view comment_chars) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A comment character ends the line even inside a word: "a#b" yields just "a".
        if (i >= line.size() || comment_chars.find(line[i]) != std::string_view::npos) break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               comment_chars.find(line[i]) == std::string_view::npos)
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

template <typename F>
void ForEachLine(std::string_view text, F f) {
    // A last line without a newline is still passed on. Text ending in a newline yields no extra
    // empty line, and empty text yields no lines at all.
    while (!text.empty()) {
        size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

DNSResolvConf DNSResolvConf::Parse(std::string_view text) {
    DNSResolvConf conf;
    ForEachLine(text, [&conf](std::string_view line) {
        std::vector<std::string_view> w = Words(line, "#;");
        if (w.empty()) return;
        if (w[0] == "nameserver" && w.size() >= 2) {
            IPAddr a;
            // Servers beyond kMaxNameServers, or with an address that does not parse, are dropped
            // without error.
            if (conf.nameservers.size() < kMaxNameServers && IPAddr::Parse(w[1], a))
                conf.nameservers.push_back(a);
        } else if ((w[0] == "search" || w[0] == "domain") && w.size() >= 2) {
            // Each search or domain line replaces whatever earlier lines set.
            conf.search.clear();
            // "domain" takes only its first word, while "search" takes all of them.
            size_t last = w[0] == "domain" ? 2 : w.size();
            for (size_t i = 1; i < last && conf.search.size() < kMaxSearch; ++i) {
                if (!IsValidDNSName(w[i])) continue;
                std::string d = NormaliseDNSName(w[i]);
                // A lone "." normalises to an empty name and is skipped.
                if (!d.empty()) conf.search.push_back(d);
            }
        } else if (w[0] == "options") {
            for (size_t i = 1; i < w.size(); ++i) {
                std::string_view o = w[i];
                if (o.substr(0, 6) == "ndots:") {
                    int n = 0;
                    std::string_view digits = o.substr(6);
                    // Only one to three digits are accepted. "ndots:7" gives 7 and "ndots:100" is
                    // capped at 15, while "ndots:1x" and "ndots:0001" leave the value unchanged.
                    if (digits.empty() || digits.size() > 3) continue;
                    bool ok = true;
                    for (char c : digits) {
                        if (c < '0' || c > '9') ok = false;
                        n = n * 10 + (c - '0');
                    }
                    if (ok) conf.ndots = n > 15 ? 15 : n;
                } else if (o == "rotate") {
                    conf.rotate = true;
                } else if (o == "edns0") {
                    conf.edns0 = true;
                }
            }
        }
    });
    return conf;
}

std::vector<std::string> DNSResolvConf::SearchCandidates(std::string_view name) const {
    std::vector<std::string> out;
    auto add = [&out](std::string candidate) {
        // Drops candidates that are too long, invalid, or already listed.
        if (candidate.size() > kDNSMaxNameLength || !IsValidDNSName(candidate)) return;
        for (const std::string& c : out)
            if (c == candidate) return;
        out.push_back(std::move(candidate));
    };
    // A final dot makes the name absolute: "db." yields only "db".
    if (!name.empty() && name.back() == '.') {
        add(std::string(name.substr(0, name.size() - 1)));
        return out;
    }
    int dots = 0;
    for (char c : name) dots += c == '.';
    // Example with ndots 1 and search "example.com": "db" has 0 dots and yields "db.example.com"
    // then "db", while "a.b" yields "a.b" then "a.b.example.com".
    bool as_given_first = dots >= ndots;
    if (as_given_first) add(std::string(name));
    for (const std::string& domain : search) add(std::string(name) + "." + domain);
    if (!as_given_first) add(std::string(name));
    return out;
}

DNSHostsFile DNSHostsFile::Parse(std::string_view text) {
    DNSHostsFile hosts;
    ForEachLine(text, [&hosts](std::string_view line) {
        std::vector<std::string_view> w = Words(line, "#");
        if (w.size() < 2) return;
        IPAddr a;
        if (!IPAddr::Parse(w[0], a)) return;
        for (size_t i = 1; i < w.size(); ++i) {
            if (!IsValidDNSName(w[i])) continue;
            std::string key = NormaliseDNSName(w[i]);
            if (key.empty()) continue;
            // Every name on the line, canonical or alias, becomes a key. An address repeated for
            // the same name is kept once.
            std::vector<IPAddr>& list = hosts.by_name_[key];
            bool seen = false;
            for (const IPAddr& b : list) seen = seen || b == a;
            if (!seen) list.push_back(a);
            // Only the first name seen for an address is kept, spelled as in the file rather than
            // normalised.
            if (!hosts.by_address_.count(a)) hosts.by_address_.emplace(a, std::string(w[i]));
        }
    });
    return hosts;
}

std::vector<IPAddr> DNSHostsFile::Find(std::string_view name, bool ipv4, bool ipv6) const {
    std::vector<IPAddr> out;
    auto it = by_name_.find(NormaliseDNSName(name));
    if (it == by_name_.end()) return out;
    // Two passes put IPv4 addresses before IPv6 ones while each family keeps file order.
    if (ipv4)
        for (const IPAddr& a : it->second)
            if (a.IsIPv4()) out.push_back(a);
    if (ipv6)
        for (const IPAddr& a : it->second)
            if (a.IsIPv6()) out.push_back(a);
    return out;
}

std::string DNSHostsFile::FindName(const IPAddr& address) const {
    auto it = by_address_.find(address.WithoutPort());
    return it == by_address_.end() ? std::string() : it->second;
}

}  // namespace vorn
