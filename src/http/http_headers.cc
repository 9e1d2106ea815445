/*
 * Holds a message's request line and header fields in the order received, maps method names,
 * version text and the status lines the daemon sends, and provides the ASCII text helpers the
 * parsers share. Every name comparison goes through EqualsNoCase, so methods and field names match
 * in any letter case. Each lookup is a linear scan over a small constant table or over the field
 * list.
 */
#include "http/http_headers.h"

#include <algorithm>

namespace vorn {

namespace {

// Folds only ASCII A to Z; every other byte, including those above 127, is returned unchanged, so
// no comparison depends on the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct MethodEntry {
    std::string_view name;
    HttpMethod method;
};

// Serves both directions: ParseMethod matches text against the names and MethodName finds a
// method's name, so a method is added by one row here.
constexpr MethodEntry kMethods[] = {
    {"GET", HttpMethod::kGet}, {"HEAD", HttpMethod::kHead},     {"POST", HttpMethod::kPost},
    {"PUT", HttpMethod::kPut}, {"DELETE", HttpMethod::kDelete}, {"OPTIONS", HttpMethod::kOptions},
};

struct StatusEntry {
    int status;
    std::string_view line;
};

// StatusLine answers an empty view for any status not listed here, such as 302.
constexpr StatusEntry kStatusLines[] = {
    {200, "200 OK"},
    {201, "201 Created"},
    {204, "204 No Content"},
    {400, "400 Bad Request"},
    {401, "401 Unauthorized"},
    {403, "403 Forbidden"},
    {404, "404 Not Found"},
    {405, "405 Not Allowed"},
    {406, "406 Not Acceptable"},
    {411, "411 Length Required"},
    {415, "415 Unsupported Media Type"},
    {500, "500 Internal Server Error"},
    {501, "501 Not Implemented"},
    {502, "502 Bad Gateway"},
    {503, "503 Service Unavailable"},
};

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Without this early return an empty needle in an empty text would make std::search return end and
// report no match. For example, ContainsNoCase("gzip, deflate", "GZIP") is true.
bool ContainsNoCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return Lower(a) == Lower(b); });
    return it != text.end();
}

// For example, "  gzip\t" gives begin 2 and end 5, so the result is the 4 bytes "gzip"; an empty
// or all-blank text gives an empty view.
std::string_view TrimWhitespace(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

HttpMethod ParseMethod(std::string_view text) {
    for (const auto& entry : kMethods) {
        if (EqualsNoCase(text, entry.name)) return entry.method;
    }
    return HttpMethod::kUnknown;
}

std::string_view MethodName(HttpMethod method) {
    for (const auto& entry : kMethods) {
        if (entry.method == method) return entry.name;
    }
    return "UNKNOWN";
}

// The match is exact and case-sensitive, so any other text, such as "HTTP/2", "http/1.0" or an
// empty version, is treated as HTTP/1.1.
HttpVersion ClassifyVersion(std::string_view text) {
    if (text == "HTTP/0.9") return HttpVersion::k09;
    if (text == "HTTP/1.0") return HttpVersion::k10;
    return HttpVersion::k11;
}

std::string_view VersionText(HttpVersion version) {
    switch (version) {
        case HttpVersion::k09:
            return "HTTP/0.9";
        case HttpVersion::k10:
            return "HTTP/1.0";
        case HttpVersion::k11:
            break;
    }
    return "HTTP/1.1";
}

std::string_view StatusLine(int status) {
    for (const auto& entry : kStatusLines) {
        if (entry.status == status) return entry.line;
    }
    return {};
}

void HTTPHeaders::SetRequestLine(std::string_view method, std::string_view uri,
                                 std::string_view version) {
    method_ = method;
    uri_ = uri;
    version_ = version;
}

void HTTPHeaders::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

// Answers only the first match; Count and GetCombined see repeated fields. The pointer points into
// fields_, so a later Add or Clear can invalidate it.
const std::string* HTTPHeaders::Get(std::string_view name) const {
    for (const auto& field : fields_) {
        if (EqualsNoCase(field.first, name)) return &field.second;
    }
    return nullptr;
}

size_t HTTPHeaders::Count(std::string_view name) const {
    return std::count_if(fields_.begin(), fields_.end(),
                         [&](const Field& field) { return EqualsNoCase(field.first, name); });
}

// For example, the fields "Accept: a" and "accept: b, c" give "a, b, c"; the first flag keeps a
// separator off the front.
std::string HTTPHeaders::GetCombined(std::string_view name) const {
    std::string out;
    bool first = true;
    for (const auto& field : fields_) {
        if (!EqualsNoCase(field.first, name)) continue;
        if (!first) out += ", ";
        out += field.second;
        first = false;
    }
    return out;
}

// Clears the request line as well as the fields, leaving the object as a newly made one.
void HTTPHeaders::Clear() {
    method_.clear();
    uri_.clear();
    version_.clear();
    fields_.clear();
}

}  // namespace vorn
