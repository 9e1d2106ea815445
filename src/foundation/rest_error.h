// Errors reported to REST clients: the error value, the per-property error
// store that validation fills, the table of the front end's own errors, and
// the JSON error document.
//
// Nothing here depends on anything above the standard library, so that the
// resource layer (validators, the JSON decoder) can use it as well.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class RestErrorInfoStore;

// One property's error. Property names are the full text of a property name:
// "section/key", or "section/key/sub-key" for a field of a table.
class RestErrorInfo {
  public:
    static constexpr int kPlain = 0;
    static constexpr int kTable = 2;

    RestErrorInfo(std::string_view name, std::string_view id, std::string_view text);
    virtual ~RestErrorInfo() = default;

    virtual int Kind() const { return kPlain; }
    virtual std::unique_ptr<RestErrorInfo> Clone() const;

    const std::string& name() const { return name_; }
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }

  private:
    std::string name_;
    std::string id_;
    std::string text_;
};

// The errors of the cells of one table property, kept ordered by row key and
// then field name, both compared byte by byte.
class RestTableError : public RestErrorInfo {
  public:
    struct FieldError {
        std::string row_key;
        std::string field;
        std::string id;
        std::string text;
        bool operator<(const FieldError& other) const;
    };

    explicit RestTableError(std::string_view table_name);

    int Kind() const override { return kTable; }
    std::unique_ptr<RestErrorInfo> Clone() const override;

    // Records the error of one cell; a second error for the same cell
    // replaces the first.
    void AddFieldError(std::string_view row_key, std::string_view field, std::string_view id,
                       std::string_view text);

    // Copies into this table the plain errors of `store` whose names are
    // `table_prefix` + row key + "/" + field (the field is what follows the
    // last "/", so row keys may themselves hold "/"). The store is normally
    // local to the table's validation and dropped afterwards. Returns the
    // number of cell errors taken.
    int AddTableFieldErrors(std::string_view table_prefix, const RestErrorInfoStore& store);

    const std::vector<FieldError>& errors() const { return errors_; }

  private:
    std::vector<FieldError> errors_;
};

// Properties that belong to no section (a name without "/") are listed
// under this section name, ordered like any other section.
inline constexpr std::string_view kNoSectionName = "general";

// Orders property names as they are written: the section "basic" first,
// other sections in byte order, then the rest of the name in byte order.
struct PropertyOutputOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

// The errors of a request's properties, at most one per property name.
class RestErrorInfoStore {
  public:
    using Entries = std::map<std::string, std::unique_ptr<RestErrorInfo>, PropertyOutputOrder>;

    RestErrorInfoStore() = default;
    RestErrorInfoStore(const RestErrorInfoStore& other);
    RestErrorInfoStore& operator=(const RestErrorInfoStore& other);
    RestErrorInfoStore(RestErrorInfoStore&&) = default;
    RestErrorInfoStore& operator=(RestErrorInfoStore&&) = default;

    // Both replace any earlier error recorded under the same name.
    void AddError(std::string_view name, std::string_view id, std::string_view text);
    void AddTableError(const RestTableError& error);

    bool HasErrorFor(std::string_view name) const;
    // 0 with the value, or -1 when the property has no error.
    int GetErrorID(std::string_view name, std::string& id) const;
    int GetErrorText(std::string_view name, std::string& text) const;
    const RestErrorInfo* Get(std::string_view name) const;

    bool Empty() const { return entries_.empty(); }
    size_t Size() const { return entries_.size(); }
    // In output order.
    const Entries& entries() const { return entries_; }

    // One line per error, "<name> - <text>\n"; a table's cells each get a
    // line "<table>/<row key>/<field> - <text>\n".
    std::string DumpToString() const;

  private:
    Entries entries_;
};

// An error identifier with its text and, for validation failures, the
// errors of individual properties. An empty id means "no error". The HTTP
// status is chosen by whoever sends the error.
class RestError {
  public:
    RestError() = default;
    RestError(std::string_view id, std::string_view text) : id_(id), text_(text) {}

    // Id and text of `error`, with `store` attached as the property errors.
    static RestError CopyWithInfo(const RestError& error, RestErrorInfoStore store);

    bool IsSet() const { return !id_.empty(); }
    const std::string& id() const { return id_; }
    const std::string& text() const { return text_; }
    // Null for a plain error. Copies of a RestError share one store.
    const RestErrorInfoStore* info() const { return info_.get(); }

    // For logs: "No Error Set", or "<id>: <text>" followed by one indented
    // line per property error.
    std::string Dump() const;

  private:
    std::string id_;
    std::string text_;
    std::shared_ptr<const RestErrorInfoStore> info_;
};

// Writes `in` JSON-escaped, without quotes, onto `out`: `"` and `\` get a
// backslash, \b \t \n \f \r their short forms, other bytes below 32 \u00XX
// with upper-case digits; well-formed UTF-8 sequences are copied, and each
// byte that is not part of one is written as U+FFFD (the bytes EF BF BD),
// so that the output is always UTF-8. `upper_hex` false writes the \u00xx
// digits in lower case.
void AppendJSONEscaped(std::string_view in, std::string& out, bool upper_hex = true);

// The error document, compact JSON (a property with a sub-key is written
// as "<key>/<sub-key>" within its section):
// {"error_id":"..","error_text":".."[,"error_info":{"<section>":{"<prop>":{..},..},..}]}
void SerialiseError(const RestError& error, std::string& out);
// The inside of one property's object (no braces).
void DeserialisePropertyError(const RestErrorInfo& error, std::string& out);
// The inside of a table property's object: one member per row key.
void DeserialiseTablePropertyError(const RestTableError& error, std::string& out);

// One error the front end sends: identifier, HTTP status, and text. "{}" in
// the text marks where RestErrorDef::Make inserts a value.
struct RestErrorDef {
    std::string_view id;
    int status;
    std::string_view text;

    RestError Make(std::string_view value = {}) const;
};

// The front end's errors, one line each. Several share an identifier where
// the same id is sent with different texts or statuses.
namespace rest_errors {
// clang-format off
inline constexpr RestErrorDef kHeadersTooLong{"http.headers_too_long", 400, "Request headers exceeded maximum length limit"};
inline constexpr RestErrorDef kInvalidHeaders{"http.invalid_headers", 400, "Request headers were invalid"};
inline constexpr RestErrorDef kContentLenInvalid{"http.content_len_invalid", 400, "Invalid Content-Length in HTTP request headers"};
inline constexpr RestErrorDef kInvalidQueryString{"http.invalid_query_string", 400, "Query string was invalid."};
inline constexpr RestErrorDef kInvalidPath{"http.invalid_path", 400, "The path '{}' is invalid"};
inline constexpr RestErrorDef kInvalidMethod{"http.invalid_method", 501, "The method '{}' is not supported."};
inline constexpr RestErrorDef kInvalidAccept{"http.invalid_accept", 406, "Unsupported Accept type(s).  Valid types are {}"};
inline constexpr RestErrorDef kInvalidEncoding{"http.invalid_encoding", 406, "Unsupported content encoding(s)"};
inline constexpr RestErrorDef kBodyBadlyEncoded{"http.invalid_encoding", 400, "Body incorrectly encoded (problem between bytes {})"};
inline constexpr RestErrorDef kContentTypeUnsupported{"http.content_type_unsupported", 415, "Unsupported Content-Type. Valid types are: {}"};
inline constexpr RestErrorDef kContentTypeMissing{"http.content_type_missing", 415, "Content-Type required for message body"};
inline constexpr RestErrorDef kContentLenMissing{"http.content_len_missing", 411, "HTTP Content-Length header is required, request body is expected for this type of request."};
inline constexpr RestErrorDef kUnexpectedBody{"http.unexpected_body", 400, "Unexpected request body in {} request"};
inline constexpr RestErrorDef kContentTooLong{"http.content_too_long", 400, "The length of the request was greater than the value of the Content-Length header"};
inline constexpr RestErrorDef kBodyMaxSize{"http.body_max_size", 400, "The uploaded resource body is too large to be processed"};
inline constexpr RestErrorDef kMethodNotAllowed{"http.method_not_allowed", 405, "The PUT method should be used to create and update resources rather than POST"};
inline constexpr RestErrorDef kAuthRequired{"http.auth_required", 401, "No authentication details provided, Authorization header was missing"};
inline constexpr RestErrorDef kAuthInvalidHeader{"http.auth_invalid_header", 401, "The basic authorization header is invalid"};
inline constexpr RestErrorDef kAuthUnknown{"http.auth_unknown", 401, "The authentication method used is not supported"};
inline constexpr RestErrorDef kAuthInvalid{"auth.invalid", 401, "User name or password was invalid"};
inline constexpr RestErrorDef kAuthError{"auth.error", 401, "An error occurred, could not authenticate"};
inline constexpr RestErrorDef kAuthIpRestricted{"auth.ip_restricted", 403, "Client IP address not in whitelist."};
inline constexpr RestErrorDef kAccessDenied{"auth.access_denied", 403, "Insufficient permissions to perform '{}' on this resource"};
inline constexpr RestErrorDef kResourceNotFound{"resource.not_found", 404, "Resource '{}' does not exist"};
inline constexpr RestErrorDef kProxyPathNotFound{"resource.not_found", 404, "Invalid resource URI"};
inline constexpr RestErrorDef kResourceNotValid{"resource.not_found", 500, "Resource '{}' does not point to a valid resource"};
inline constexpr RestErrorDef kCannotCreate{"resource.invalid_path", 403, "Cannot create a resource at this path"};
inline constexpr RestErrorDef kInvalidOperation{"resource.invalid_operation", 403, "You cannot perform this type of operation to this resource."};
inline constexpr RestErrorDef kNameInvalid{"resource.name_invalid", 400, "Resource name is invalid: {}"};
inline constexpr RestErrorDef kValidationError{"resource.validation_error", 400, "The resource provided is invalid"};
inline constexpr RestErrorDef kActionFailed{"internal.action_failed", 400, "An in progress resource action failed to complete"};
inline constexpr RestErrorDef kInternalValidationError{"internal.validation_error", 400, "An internal error occurred when validating resource"};
inline constexpr RestErrorDef kShutdown{"internal.shutdown", 401, "System shutting down, authentication attempt halted"};
// clang-format on
}  // namespace rest_errors

// The status a failed resource action is answered with, by its error id:
// resource.invalid_operation 403, statistics.no_user_counter 500,
// statistics.no_data 503, anything else 400.
int DecideFailureStatus(std::string_view error_id);

}  // namespace vorn
