/*
 * Holds per-property error details for REST answers and writes them as JSON. A store maps names to
 * owned infos, either a plain id and text or a table whose cell errors stay sorted by row key and
 * field; copying the store clones each info. A RestError carries its own id and text plus a shared
 * read-only store, and SerialiseError nests the store's entries under their section, the part of
 * the name before the first slash. All text goes through AppendJSONEscaped, which also turns
 * malformed UTF-8 into replacement characters.
 */
#include "foundation/rest_error.h"

#include <algorithm>
#include <tuple>

#include "foundation/utf8.h"

namespace vorn {

namespace {

// A document must be UTF-8 however its text was come by: a byte that does not
// belong to a well-formed sequence (a name or value written in another
// encoding by some other program) is written as U+REPLACEMENT CHARACTER, in
// its UTF-8 form EF BF BD. The text then still shows where the stray byte
// was, and a client's JSON parser never fails on the whole document.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct SplitName {
    std::string_view section;
    std::string_view rest;  // key, or key "/" sub-key
};

// The first slash splits: "basic/note" gives "basic" and "note", "a/b/c" gives "a" and "b/c", and
// a name without a slash goes whole under kNoSectionName.
SplitName Split(std::string_view name) {
    size_t slash = name.find('/');
    if (slash == std::string_view::npos) return {kNoSectionName, name};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

void AppendQuoted(std::string_view text, std::string& out) {
    out += '"';
    AppendJSONEscaped(text, out);
    out += '"';
}

void AppendIdAndText(std::string_view id, std::string_view text, std::string& out) {
    out += "\"error_id\":";
    AppendQuoted(id, out);
    out += ",\"error_text\":";
    AppendQuoted(text, out);
}

}  // namespace

RestErrorInfo::RestErrorInfo(std::string_view name, std::string_view id, std::string_view text)
    : name_(name), id_(id), text_(text) {}

std::unique_ptr<RestErrorInfo> RestErrorInfo::Clone() const {
    return std::make_unique<RestErrorInfo>(*this);
}

bool RestTableError::FieldError::operator<(const FieldError& other) const {
    return std::tie(row_key, field) < std::tie(other.row_key, other.field);
}

RestTableError::RestTableError(std::string_view table_name) : RestErrorInfo(table_name, "", "") {}

std::unique_ptr<RestErrorInfo> RestTableError::Clone() const {
    return std::make_unique<RestTableError>(*this);
}

void RestTableError::AddFieldError(std::string_view row_key, std::string_view field,
                                   std::string_view id, std::string_view text) {
    FieldError entry{std::string(row_key), std::string(field), std::string(id), std::string(text)};
    // Binary search keeps errors_ sorted; a cell already present is overwritten, so the last error
    // for a row and field wins.
    auto at = std::lower_bound(errors_.begin(), errors_.end(), entry);
    if (at != errors_.end() && !(entry < *at)) {
        *at = std::move(entry);
    } else {
        errors_.insert(at, std::move(entry));
    }
}

int RestTableError::AddTableFieldErrors(std::string_view table_prefix,
                                        const RestErrorInfoStore& store) {
    int taken = 0;
    for (const auto& [name, info] : store.entries()) {
        if (info->Kind() != kPlain) continue;
        std::string_view full = name;
        if (full.substr(0, table_prefix.size()) != table_prefix) continue;
        std::string_view cell = full.substr(table_prefix.size());
        // The last slash splits row from field, so a row key may hold slashes: prefix "pools/" and
        // name "pools/a/b/nodes" give row "a/b" and field "nodes". Names with no slash after the
        // prefix, or ending in one, are skipped.
        size_t slash = cell.rfind('/');
        if (slash == std::string_view::npos || slash + 1 == cell.size()) continue;
        AddFieldError(cell.substr(0, slash), cell.substr(slash + 1), info->id(), info->text());
        ++taken;
    }
    return taken;
}

bool PropertyOutputOrder::operator()(const std::string& a, const std::string& b) const {
    SplitName sa = Split(a), sb = Split(b);
    bool a_basic = sa.section == "basic", b_basic = sb.section == "basic";
    // "basic" sorts before every other section, and the rest sort by section, then by the
    // remainder of the name.
    if (a_basic != b_basic) return a_basic;
    if (sa.section != sb.section) return sa.section < sb.section;
    return sa.rest < sb.rest;
}

RestErrorInfoStore::RestErrorInfoStore(const RestErrorInfoStore& other) {
    *this = other;
}

RestErrorInfoStore& RestErrorInfoStore::operator=(const RestErrorInfoStore& other) {
    if (this == &other) return *this;
    // Built aside and moved in, so a throwing Clone leaves this store as it was.
    Entries copy;
    for (const auto& [name, info] : other.entries_) copy.emplace(name, info->Clone());
    entries_ = std::move(copy);
    return *this;
}

void RestErrorInfoStore::AddError(std::string_view name, std::string_view id,
                                  std::string_view text) {
    // A later error for the same name replaces the earlier one.
    entries_.insert_or_assign(std::string(name), std::make_unique<RestErrorInfo>(name, id, text));
}

void RestErrorInfoStore::AddTableError(const RestTableError& error) {
    entries_.insert_or_assign(error.name(), error.Clone());
}

const RestErrorInfo* RestErrorInfoStore::Get(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : it->second.get();
}

bool RestErrorInfoStore::HasErrorFor(std::string_view name) const {
    return Get(name) != nullptr;
}

int RestErrorInfoStore::GetErrorID(std::string_view name, std::string& id) const {
    const RestErrorInfo* info = Get(name);
    // A missing name returns -1 and leaves id untouched.
    if (!info) return -1;
    id = info->id();
    return 0;
}

int RestErrorInfoStore::GetErrorText(std::string_view name, std::string& text) const {
    const RestErrorInfo* info = Get(name);
    if (!info) return -1;
    text = info->text();
    return 0;
}

std::string RestErrorInfoStore::DumpToString() const {
    std::string out;
    for (const auto& [name, info] : entries_) {
        if (info->Kind() == RestErrorInfo::kTable) {
            for (const auto& cell : static_cast<const RestTableError&>(*info).errors()) {
                // One line per cell, as name/row/field - text.
                out += name + "/" + cell.row_key + "/" + cell.field + " - " + cell.text + "\n";
            }
        } else {
            out += name + " - " + info->text() + "\n";
        }
    }
    return out;
}

RestError RestError::CopyWithInfo(const RestError& error, RestErrorInfoStore store) {
    RestError copy(error.id_, error.text_);
    // The store is moved into shared ownership, so copies of the result share it without cloning.
    copy.info_ = std::make_shared<const RestErrorInfoStore>(std::move(store));
    return copy;
}

std::string RestError::Dump() const {
    if (!IsSet()) return "No Error Set";
    std::string out = id_ + ": " + text_;
    if (!info_) return out;
    std::string lines = info_->DumpToString();
    size_t start = 0;
    // Each line of DumpToString ends in a line feed, and every one is placed on its own line
    // indented by four spaces.
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        out += "\n    ";
        out.append(lines, start, end - start);
        start = end + 1;
    }
    return out;
}

void AppendJSONEscaped(std::string_view in, std::string& out, bool upper_hex) {
    const char* kHex = upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    // Reserves one and a half times the input up front, since escapes lengthen the text.
    out.reserve(out.size() + in.size() + in.size() / 2);
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else if (byte < 0x80) {
                    out += c;
                } else if (size_t len = UTF8SequenceLength(in.substr(i))) {
                    out.append(in, i, len);
                    i += len - 1;
                } else {
                    out += kReplacementCharacter;
                }
        }
    }
}

void DeserialisePropertyError(const RestErrorInfo& error, std::string& out) {
    AppendIdAndText(error.id(), error.text(), out);
}

void DeserialiseTablePropertyError(const RestTableError& error, std::string& out) {
    const std::string* row = nullptr;
    for (const auto& cell : error.errors()) {
        // A new row object opens only when the row key changes, which relies on errors_ being
        // sorted: cells (a,x), (a,y), (b,x) give "a":{"x":{…},"y":{…}},"b":{"x":{…}}. An empty
        // table writes nothing.
        if (!row || *row != cell.row_key) {
            if (row) out += "},";
            AppendQuoted(cell.row_key, out);
            out += ":{";
            row = &cell.row_key;
        } else {
            out += ',';
        }
        AppendQuoted(cell.field, out);
        out += ":{";
        AppendIdAndText(cell.id, cell.text, out);
        out += '}';
    }
    if (row) out += '}';
}

void SerialiseError(const RestError& error, std::string& out) {
    out += '{';
    AppendIdAndText(error.id(), error.text(), out);
    if (!error.info()) {
        out += '}';
        return;
    }
    out += ",\"error_info\":{";
    bool section_open = false;
    std::string_view section;
    for (const auto& [name, info] : error.info()->entries()) {
        SplitName split = Split(name);
        // As with rows, a section opens whenever it differs from the previous entry's, so it
        // appears once only if entries come grouped by section.
        if (!section_open || split.section != section) {
            if (section_open) out += "},";
            AppendQuoted(split.section, out);
            out += ":{";
            section = split.section;
            section_open = true;
        } else {
            out += ',';
        }
        AppendQuoted(split.rest, out);
        out += ":{";
        if (info->Kind() == RestErrorInfo::kTable) {
            DeserialiseTablePropertyError(static_cast<const RestTableError&>(*info), out);
        } else {
            DeserialisePropertyError(*info, out);
        }
        out += '}';
    }
    if (section_open) out += '}';
    // Closes error_info and the outer object; an empty store still yields "error_info":{}.
    out += "}}";
}

RestError RestErrorDef::Make(std::string_view value) const {
    // Only the first "{}" is replaced: "Bad value {}" with "x" gives "Bad value x", and without a
    // marker the value is ignored.
    size_t mark = text.find("{}");
    if (mark == std::string_view::npos) return RestError(id, text);
    std::string full;
    full.reserve(text.size() + value.size());
    full.append(text.substr(0, mark)).append(value).append(text.substr(mark + 2));
    return RestError(id, full);
}

int DecideFailureStatus(std::string_view error_id) {
    if (error_id == "resource.invalid_operation") return 403;
    if (error_id == "statistics.no_user_counter") return 500;
    if (error_id == "statistics.no_data") return 503;
    // Any other id, including an empty one, maps to 400.
    return 400;
}

}  // namespace vorn
