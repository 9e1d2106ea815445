// restd-auth: the external authenticator of the REST API. It reads one line
// "<user>\t<base64 password>\t<client address>" on standard input and checks
// the pair against the installation's users file,
// $VORNHOME/brix/etc/restd-users, one user a line:
//   <user> TAB <crypt hash> TAB <group> [TAB <session minutes>]
// (lines starting with '#' are comments). It answers on standard output
//   SUCCESS TAB local_users TAB <group> TAB <minutes>
// or
//   FAILURE TAB <reason>
// and exits 0; anything unexpected is reported on standard error.
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = line.find(sep, start);
        out.push_back(line.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

bool DecodeBase64(const std::string& in, std::string& out) {
    if (in.size() % 4 != 0) return false;
    std::string buf(in.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
    if (n < 0) return false;
    size_t pad = 0;
    if (!in.empty() && in.back() == '=') ++pad;
    if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
    out.assign(buf.data(), size_t(n) - pad);
    return true;
}

int Fail(const char* reason) {
    printf("FAILURE\t%s\n", reason);
    return 0;
}

}  // namespace

int main() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        fprintf(stderr, "restd-auth: no input\n");
        return 1;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> in = Split(line, '\t');
    std::string password;
    if (in.size() != 3 || !DecodeBase64(in[1], password)) {
        fprintf(stderr, "restd-auth: malformed input\n");
        return 1;
    }
    // No user has an empty name: wrong credentials, not an error.
    if (in[0].empty()) return Fail("invalid");
    const char* home = getenv("VORNHOME");
    if (!home) {
        fprintf(stderr, "restd-auth: VORNHOME not set\n");
        return 1;
    }
    std::ifstream users(std::string(home) + "/brix/etc/restd-users");
    std::string entry;
    while (std::getline(users, entry)) {
        if (entry.empty() || entry[0] == '#') continue;
        std::vector<std::string> f = Split(entry, '\t');
        if (f.size() < 3 || f[0] != in[0]) continue;
        struct crypt_data data {};
        const char* got = crypt_r(password.c_str(), f[1].c_str(), &data);
        size_t n = got ? strlen(got) : 0;
        if (!got || got[0] == '*' || n != f[1].size() || CRYPTO_memcmp(got, f[1].data(), n) != 0)
            return Fail("invalid");
        std::string minutes = f.size() > 3 && !f[3].empty() ? f[3] : "0";
        printf("SUCCESS\tlocal_users\t%s\t%s\n", f[2].c_str(), minutes.c_str());
        return 0;
    }
    // An unknown user costs the same hash computation as a known one, so
    // the time taken does not tell which user names exist.
    struct crypt_data data {};
    crypt_r(password.c_str(), "$6$unknownuser$", &data);
    return Fail("invalid");
}
