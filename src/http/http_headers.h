// The request line and header fields of one HTTP message, the request's
// method and version, and small text helpers shared by the parsers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

enum class HttpMethod : int {
    kUnknown = 0,
    kGet = 1,
    kHead = 2,
    kPost = 3,
    kPut = 4,
    kDelete = 5,
    kOptions = 6,
};

enum class HttpVersion : int {
    k09 = 0,  // "HTTP/0.9"
    k10 = 1,  // "HTTP/1.0"
    k11 = 2,  // "HTTP/1.1" and anything else, an empty version included
};

// The content coding of a request body, from its Content-Encoding.
enum class ContentCoding : int { kIdentity = 0, kGzip = 1, kDeflate = 2 };

// The coding of a response body, chosen from Accept-Encoding.
enum class ResponseEncoding : int { kIdentity = 0, kGzip = 1 };

// GET, HEAD, POST, PUT, DELETE, OPTIONS compared without regard to case;
// anything else is kUnknown.
HttpMethod ParseMethod(std::string_view text);
// "GET" ... "OPTIONS", "UNKNOWN".
std::string_view MethodName(HttpMethod method);

HttpVersion ClassifyVersion(std::string_view text);
// The version written on the response line: "HTTP/0.9", "HTTP/1.0", "HTTP/1.1".
std::string_view VersionText(HttpVersion version);

// The status line text for a status the daemon sends ("404 Not Found"), or
// an empty view for any other status.
std::string_view StatusLine(int status);

class HTTPHeaders {
  public:
    using Field = std::pair<std::string, std::string>;

    void SetRequestLine(std::string_view method, std::string_view uri, std::string_view version);
    const std::string& method() const { return method_; }
    const std::string& uri() const { return uri_; }
    const std::string& version() const { return version_; }

    // Appends a field; names keep their case as received.
    void Add(std::string_view name, std::string_view value);
    // The first field of that name (compared without regard to case), or null.
    const std::string* Get(std::string_view name) const;
    size_t Count(std::string_view name) const;
    // The values of every field of that name, in order, joined by ", " (the
    // list form that repeated list-valued fields stand for). Empty when absent.
    std::string GetCombined(std::string_view name) const;

    // Every field in the order received.
    const std::vector<Field>& fields() const { return fields_; }

    void Clear();

  private:
    std::string method_;
    std::string uri_;
    std::string version_;
    std::vector<Field> fields_;
};

// ASCII helpers.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool ContainsNoCase(std::string_view text, std::string_view needle);
// Without leading and trailing spaces and tabs.
std::string_view TrimWhitespace(std::string_view text);
// Calls `fn(item)` for every comma-separated item of `list`, trimmed; empty
// items are skipped.
template <typename Fn>
void ForEachListItem(std::string_view list, Fn&& fn) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = TrimWhitespace(list.substr(0, comma));
        if (!item.empty()) fn(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace vorn
