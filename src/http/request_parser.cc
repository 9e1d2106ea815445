/*
 * Finds a request head at the front of buffered input, splits it into a request line and header
 * fields, and runs the checks the connection makes on the parsed headers. RequestParser::Parse
 * scans line by line and keeps line_start_, scanned_ and request_start_ between calls, so a head
 * arriving in pieces is searched only once; this holds only while each call's input extends the
 * previous one, and Reset must come before the next request. When the empty line is found,
 * ParseBlock validates and stores the request line and fields. Each free check reads the headers
 * and either fills its outputs or sets a RestError and returns -1.
 */
#include "http/request_parser.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/base64.h"

namespace vorn {

namespace {

// Field names and methods are tokens.
bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // OR-ing in 0x20 folds ASCII upper case onto lower case ('A' 0x41 becomes 'a' 0x61), so one
    // range test covers both; '@' becomes '`' and '[' becomes '{', both outside 'a'..'z'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool IsToken(std::string_view text) {
    // An empty method or field name fails here, so a line such as ": x" is refused.
    if (text.empty()) return false;
    for (char c : text) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Visible characters; bytes above 127 are let through (they are opaque here).
bool IsVisible(unsigned char c) {
    return (c > 0x20 && c < 0x7F) || c >= 0x80;
}

// Empty text passes, which is how a request line without a version is accepted.
bool IsVisibleText(std::string_view text) {
    for (char c : text) {
        if (!IsVisible(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A field value may hold visible characters, spaces and tabs.
bool IsFieldValue(std::string_view text) {
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (!IsVisible(byte) && byte != ' ' && byte != '\t') return false;
    }
    return true;
}

std::string_view StripCR(std::string_view line) {
    // A line ended by a bare LF is accepted too; any other CR stays in the text and then fails the
    // visible-character and field-value checks.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The weight of a list item's parameters ("q=0.5"); 1.0 without one. A q
// that is not a number weighs 0.
double ItemWeight(std::string_view params) {
    double weight = 1.0;
    while (!params.empty()) {
        size_t semi = params.find(';');
        std::string_view param = TrimWhitespace(params.substr(0, semi));
        // A later q replaces an earlier one; strtod turns "q=abc" or "q=" into 0, so that item
        // weighs nothing.
        if (StartsWithNoCase(param, "q=")) {
            std::string number(param.substr(2));
            weight = std::strtod(number.c_str(), nullptr);
        }
        if (semi == std::string_view::npos) break;
        params.remove_prefix(semi + 1);
    }
    return weight;
}

// Splits a list item "coding ; params" into its trimmed parts.
void SplitItem(std::string_view item, std::string_view& value, std::string_view& params) {
    size_t semi = item.find(';');
    // "gzip ; q=0.5" gives the value "gzip" and the params " q=0.5"; ItemWeight trims each
    // parameter itself.
    value = TrimWhitespace(item.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
}

bool ParseContentLength(std::string_view text, long long& length) {
    text = TrimWhitespace(text);
    // 18 digits always fit a long long.
    if (text.empty() || text.size() > 18) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    length = value;
    return true;
}

bool MediaRangeAccepts(std::string_view range, bool raw, std::string_view mime) {
    if (range == "*/*" || EqualsNoCase(range, "application/*")) return true;
    if (raw) {
        return StartsWithNoCase(range, "application/octet-stream") ||
               (!mime.empty() && StartsWithNoCase(range, mime));
    }
    return StartsWithNoCase(range, "application/json");
}

}  // namespace

// ---------------------------------------------------------------------------
// RequestParser

RequestParser::Result RequestParser::Fail(const RestErrorDef& def) {
    // consumed stays 0 on failure; the framing of what follows is unknown.
    Result result;
    result.status = Status::kError;
    result.http_status = def.status;
    result.error = def.Make();
    return result;
}

void RequestParser::Reset() {
    line_start_ = 0;
    scanned_ = 0;
    request_start_ = 0;
    request_line_seen_ = false;
}

RequestParser::Result RequestParser::Parse(std::string_view buffered, RequestHead& head) {
    // Nothing at or beyond the limit can belong to an acceptable head.
    std::string_view window = buffered.substr(0, std::min(buffered.size(), max_header_len_));
    size_t end = 0;
    while (line_start_ < window.size()) {
        // Searching resumes after bytes already known to hold no LF: if the first call sees "GET /
        // HTTP/1.1\r\nHo", scanned_ becomes 18 and the next call starts its search there.
        size_t lf = window.find('\n', std::max(line_start_, scanned_));
        if (lf == std::string_view::npos) {
            scanned_ = window.size();
            break;
        }
        // lf lies inside the window, so slicing `buffered` here stays within the capped region.
        std::string_view line = StripCR(buffered.substr(line_start_, lf - line_start_));
        line_start_ = lf + 1;
        if (!line.empty()) {
            if (!request_line_seen_) {
                // The block given to ParseBlock starts at the request line, while the empty lines
                // skipped before it still count in `end` and so in header_len.
                request_start_ = line.data() - buffered.data();
                request_line_seen_ = true;
            }
            continue;
        }
        // Empty lines before a request line are tolerated and skipped; after
        // it, the first one ends the head.
        if (request_line_seen_) {
            // end is one past the empty line's LF, so the bytes after it belong to the body or the
            // next request.
            end = line_start_;
            break;
        }
    }
    // A completed head always ends after an LF, so end is never 0 once one is found.
    if (end == 0) {
        if (buffered.size() >= max_header_len_) return Fail(rest_errors::kHeadersTooLong);
        return Result{};
    }
    // With the window capped, end can reach the limit but not exceed it: a head exactly
    // max_header_len_ bytes long is refused here.
    if (end >= max_header_len_) return Fail(rest_errors::kHeadersTooLong);

    // Clears anything the caller's head held before, so fields from an earlier request cannot
    // remain.
    head = RequestHead{};
    if (ParseBlock(buffered.substr(request_start_, end - request_start_), head) != 0) {
        return Fail(rest_errors::kInvalidHeaders);
    }
    head.header_len = end;
    head.method = ParseMethod(head.headers.method());
    head.version = ClassifyVersion(head.headers.version());
    Result result;
    result.status = Status::kDone;
    result.consumed = end;
    return result;
}

// Parses a complete head from the request line to the empty line that ends
// it. Returns 0, or -1 when anything in it is malformed.
int RequestParser::ParseBlock(std::string_view block, RequestHead& head) const {
    // The block ends with the empty line's LF, so lf is always found and remove_prefix stays in
    // range.
    size_t lf = block.find('\n');
    std::string_view line = StripCR(block.substr(0, lf));
    block.remove_prefix(lf + 1);

    // Request line: method SP URI [SP version]. The version is the rest of
    // the line and may be absent; it holds no spaces.
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return -1;
    std::string_view method = line.substr(0, sp);
    std::string_view rest = line.substr(sp + 1);
    sp = rest.find(' ');
    // "GET /a" leaves the version empty; "GET  /a" gives an empty URI and is refused; in "GET /a
    // HTTP/1.1 x" the version keeps its space and fails IsVisibleText.
    std::string_view uri = rest.substr(0, sp);
    std::string_view version =
        sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    if (!IsToken(method) || uri.empty() || !IsVisibleText(uri) || !IsVisibleText(version)) {
        return -1;
    }
    head.headers.SetRequestLine(method, uri, version);

    // Fields: name ":" OWS value OWS. Folded continuation lines (starting
    // with white space) are refused like any other malformed name.
    while (!block.empty()) {
        lf = block.find('\n');
        line = StripCR(block.substr(0, lf));
        block.remove_prefix(lf + 1);
        // The block's last line is the empty one that ended the head, so the loop ends here.
        if (line.empty()) break;  // the end of the head
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return -1;
        std::string_view name = line.substr(0, colon);
        // Only the value is trimmed: "Host : x" keeps the name "Host ", and a folded line " x" has
        // a name beginning with a space, both failing IsToken.
        std::string_view value = TrimWhitespace(line.substr(colon + 1));
        if (!IsToken(name) || !IsFieldValue(value)) return -1;
        head.headers.Add(name, value);
    }
    // Two Host fields leave the request's target ambiguous.
    if (head.headers.Count("Host") > 1) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Checks on a parsed head

int CheckBodyFraming(const HTTPHeaders& headers, BodyFraming& framing, RestError& error) {
    // Starts from the defaults, so an absent Content-Length leaves content_length at -1.
    framing = BodyFraming{};

    bool has_length = false;
    for (const auto& [name, value] : headers.fields()) {
        // Each Content-Length field is checked: "5" then "5" passes, "5" then "6" fails, and "5,
        // 5" in one field fails the digit test.
        if (!EqualsNoCase(name, "Content-Length")) continue;
        long long length = 0;
        if (!ParseContentLength(value, length) ||
            (has_length && length != framing.content_length)) {
            error = rest_errors::kContentLenInvalid.Make();
            return -1;
        }
        framing.content_length = length;
        has_length = true;
    }

    if (headers.Get("Transfer-Encoding")) {
        // Repeated Transfer-Encoding fields are read as one combined list.
        std::string codings = headers.GetCombined("Transfer-Encoding");
        if (!EqualsNoCase(TrimWhitespace(codings), "identity")) {
            // Only chunking lets the end of a request body be found; any
            // other transfer coding is refused rather than guessed at.
            int chunked = 0, other = 0;
            ForEachListItem(codings, [&](std::string_view item) {
                if (EqualsNoCase(item, "chunked")) {
                    ++chunked;
                } else if (!EqualsNoCase(item, "identity")) {
                    ++other;
                }
            });
            // "identity, chunked" passes; "gzip, chunked" (other 1) and "chunked, chunked"
            // (chunked 2) are refused.
            if (chunked != 1 || other != 0) {
                error = rest_errors::kInvalidHeaders.Make();
                return -1;
            }
            framing.transfer_encoded = true;
            framing.chunked = true;
            framing.decoder_needed = true;
            if (has_length) {
                // The length is dropped so that HasBody depends on the chunking alone.
                framing.content_length = -1;
                framing.close_after = true;
            }
        }
    }

    if (headers.Get("Content-Encoding")) {
        std::string coding = headers.GetCombined("Content-Encoding");
        if (!EqualsNoCase(TrimWhitespace(coding), "identity")) {
            framing.decoder_needed = true;
            // A coding merely containing "gzip" selects it; codings naming neither keep kIdentity
            // while decoder_needed stays set.
            if (ContainsNoCase(coding, "gzip")) {
                framing.coding = ContentCoding::kGzip;
            } else if (ContainsNoCase(coding, "deflate")) {
                framing.coding = ContentCoding::kDeflate;
            }
        }
    }
    return 0;
}

bool DecideKeepAlive(HttpVersion version, const HTTPHeaders& headers) {
    bool keep_alive = version == HttpVersion::k11;
    bool close = false;
    ForEachListItem(headers.GetCombined("Connection"), [&](std::string_view token) {
        if (EqualsNoCase(token, "close")) close = true;
        if (EqualsNoCase(token, "keep-alive")) keep_alive = true;
    });
    // "close" wins whatever the order: "keep-alive, close" answers false.
    return keep_alive && !close;
}

bool ExpectsContinue(HttpVersion version, const HTTPHeaders& headers) {
    // An HTTP/1.0 Expect is ignored whatever it says.
    if (version != HttpVersion::k11) return false;
    bool found = false;
    ForEachListItem(headers.GetCombined("Expect"), [&](std::string_view item) {
        if (EqualsNoCase(item, "100-continue")) found = true;
    });
    return found;
}

void SplitURI(std::string_view uri, std::string_view& path, std::string_view& query,
              bool& has_query) {
    // Only the first '?' splits: "/a?b?c" gives the path "/a" and the query "b?c".
    size_t mark = uri.find('?');
    has_query = mark != std::string_view::npos;
    path = uri.substr(0, mark);
    query = has_query ? uri.substr(mark + 1) : std::string_view();
}

std::string ValidTypesList(bool raw, std::string_view mime) {
    std::string list = raw ? "application/octet-stream" : "application/json";
    if (!mime.empty()) {
        list += ", ";
        list += mime;
    }
    return list;
}

std::string_view ResponseContentType(bool raw, std::string_view mime) {
    if (!raw) return "application/json";
    return mime.empty() ? std::string_view("application/octet-stream") : mime;
}

int CheckAccept(const HTTPHeaders& headers, bool raw, std::string_view mime, RestError& error) {
    // Without an Accept header any response type is acceptable.
    if (!headers.Get("Accept")) return 0;
    bool accepted = false;
    ForEachListItem(headers.GetCombined("Accept"), [&](std::string_view item) {
        std::string_view range, params;
        SplitItem(item, range, params);
        if (ItemWeight(params) > 0 && MediaRangeAccepts(range, raw, mime)) accepted = true;
    });
    if (accepted) return 0;
    error = rest_errors::kInvalidAccept.Make(ValidTypesList(raw, mime));
    return -1;
}

bool AcceptNamesType(const HTTPHeaders& headers, std::string_view type) {
    // An empty type is never named, so a resource without a MIME type is never made raw through
    // Accept.
    if (type.empty() || !headers.Get("Accept")) return false;
    bool named = false;
    ForEachListItem(headers.GetCombined("Accept"), [&](std::string_view item) {
        std::string_view range, params;
        SplitItem(item, range, params);
        if (ItemWeight(params) > 0 && EqualsNoCase(range, type)) named = true;
    });
    return named;
}

int CheckContentType(const HTTPHeaders& headers, bool raw, std::string_view mime,
                     RestError& error) {
    const std::string* type = headers.Get("Content-Type");
    if (!type) return 0;
    std::string_view text = TrimWhitespace(*type);
    // A prefix match, so parameters such as "; charset=utf-8" after the type still pass.
    bool ok = raw ? StartsWithNoCase(text, "application/octet-stream") ||
                        (!mime.empty() && StartsWithNoCase(text, mime))
                  : StartsWithNoCase(text, "application/json");
    if (ok) return 0;
    error = rest_errors::kContentTypeUnsupported.Make(ValidTypesList(raw, mime));
    return -1;
}

int NegotiateResponseEncoding(const HTTPHeaders& headers, ResponseEncoding& encoding,
                              RestError& error) {
    encoding = ResponseEncoding::kIdentity;
    if (!headers.Get("Accept-Encoding")) return 0;
    // -1: not named.
    double gzip = -1, identity = -1, any = -1;
    ForEachListItem(headers.GetCombined("Accept-Encoding"), [&](std::string_view item) {
        std::string_view coding, params;
        SplitItem(item, coding, params);
        double weight = ItemWeight(params);
        if (EqualsNoCase(coding, "gzip")) {
            gzip = weight;
        } else if (EqualsNoCase(coding, "identity")) {
            identity = weight;
        } else if (coding == "*") {
            any = weight;
        }
    });
    // A named gzip uses its own weight: "gzip;q=0, *" gives 0, so no gzip, and identity, unnamed
    // with "*" at 1.0, stays acceptable.
    double gzip_weight = gzip >= 0 ? gzip : any;
    if (gzip_weight > 0) {
        encoding = ResponseEncoding::kGzip;
        return 0;
    }
    // "*;q=0" with neither gzip nor identity named refuses both and fails; "identity;q=0, gzip"
    // still answers gzip above.
    bool identity_refused = identity >= 0 ? identity <= 0 : any == 0;
    if (!identity_refused) return 0;
    error = rest_errors::kInvalidEncoding.Make();
    return -1;
}

int ParseHeaderAuthorization(const HTTPHeaders& headers, RestError& error, std::string& user,
                             std::string& password) {
    const std::string* header = headers.Get("Authorization");
    if (!header) {
        error = rest_errors::kAuthRequired.Make();
        return -1;
    }
    std::string_view value = TrimWhitespace(*header);
    // "Basic" with nothing after it is a malformed Basic header, told apart from an unknown scheme
    // such as "Bearer x".
    if (EqualsNoCase(value, "Basic")) {
        error = rest_errors::kAuthInvalidHeader.Make();
        return -1;
    }
    if (!StartsWithNoCase(value, "Basic ")) {
        error = rest_errors::kAuthUnknown.Make();
        return -1;
    }
    std::string decoded;
    size_t colon = std::string::npos;
    // Skips the six bytes of "Basic "; a decode failure leaves colon at npos. The first ':'
    // splits, so "a:b:c" gives the user "a" and the password "b:c", and ":x" an empty user.
    if (Base64Decode(TrimWhitespace(value.substr(6)), decoded, kBase64Compact))
        colon = decoded.find(':');
    if (colon == std::string::npos) {
        error = rest_errors::kAuthInvalidHeader.Make();
        return -1;
    }
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return 0;
}

int PlanRequestBody(HttpMethod method, bool post_allowed, const BodyFraming& framing,
                    const HTTPHeaders& headers, bool& read_body, int& status, RestError& error) {
    read_body = false;
    switch (method) {
        case HttpMethod::kPost:
            // A POST the node does not allow answers 0 without reading, whatever framing it
            // carries.
            if (!post_allowed) return 0;
            [[fallthrough]];
        case HttpMethod::kPut:
            // Content-Length 0 passes this test, so a PUT with an empty body is still read.
            if (framing.content_length < 0 && !framing.transfer_encoded) {
                error = rest_errors::kContentLenMissing.Make();
                status = rest_errors::kContentLenMissing.status;
                return -1;
            }
            if (!headers.Get("Content-Type")) {
                error = rest_errors::kContentTypeMissing.Make();
                status = rest_errors::kContentTypeMissing.status;
                return -1;
            }
            read_body = true;
            return 0;
        default:
            // HasBody needs a length above 0 or chunking, so a GET sent with "Content-Length: 0"
            // passes.
            if (framing.HasBody()) {
                error = rest_errors::kUnexpectedBody.Make(MethodName(method));
                status = rest_errors::kUnexpectedBody.status;
                return -1;
            }
            return 0;
    }
}

}  // namespace vorn
