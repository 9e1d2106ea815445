/*
 * Builds the OID request for a counter read and decodes the gateway's reply into typed properties.
 * The request builders take the table prefix from the schema's base_oid and each counter's oid
 * item. They write one OID per line into CounterRequest::body and record in oid_to_counter which
 * property key each OID answers. CounterReplyParser uses that map to accept only OIDs that were
 * asked for, resuming from a saved position on each call. CounterReplyReader drives the parser
 * through the event queue in fixed-size slices until the body is consumed, then calls its done
 * callback.
 */
#include "status/counter_codec.h"

#include <charconv>

#include "foundation/fatal.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"

namespace vorn {

namespace {

// The lookup's result code is ignored, so an absent item reads as an empty string.
std::string DataItem(const PropertyMetadata& counter, std::string_view item) {
    std::string value;
    counter.GetDynamicDataItem(item, value);
    return value;
}

std::string BaseOid(const ConfigMetadata& metadata) {
    std::string base;
    // A nonzero lookup result and an empty prefix both count as absent.
    if (metadata.GetResourceDataItem("base_oid", base) != 0 || base.empty())
        VORN_FATAL("Resource doesn't contain a BASE_OID, can't be dynamic");
    return base;
}

std::string CounterOid(const PropertyMetadata& counter) {
    std::string oid = DataItem(counter, "oid");
    if (oid.empty()) VORN_FATAL("Property doesn't contain a OID, can't be dynamic");
    return oid;
}

bool ParseUnsigned(std::string_view text, uint64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Accepts only a non-empty run of digits that fills the whole text: "12x" and "" both fail.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The counters of a schema in schema order.
std::vector<const PropertyMetadata*> Counters(const ConfigMetadata& metadata) {
    std::vector<const PropertyMetadata*> out;
    for (const PropertyMetadata* p : metadata.GetPropertiesInOrder())
        if (p->GetName().Section() == kStatisticsSection) out.push_back(p);
    return out;
}

// A value of the series' type under another name (the series' index).
std::unique_ptr<ResourceProperty> CreateNamed(const PropertyMetadata& series,
                                              const PropertyName& name, std::string_view text,
                                              RestErrorInfoStore& errors) {
    // Types other than the three integer kinds fall back to a string value.
    switch (series.GetType()) {
        case PropertyType::kInteger:
            return IntProperty::Create(name, text, errors);
        case PropertyType::kUnsignedInteger:
            return UIntProperty::Create(name, text, errors);
        case PropertyType::kUnsignedInteger64:
            return UInt64Property::Create(name, text, errors);
        default:
            return StringProperty::Create(name, text, errors);
    }
}

}  // namespace

bool ExcludeProperty(const PropertyMetadata& counter, bool only_32bit) {
    if (only_32bit) {
        std::string type = DataItem(counter, "oid_type");
        // In a 32-bit-only request, any counter whose oid_type has "64" as its last two characters
        // is dropped.
        return type.size() >= 2 && type.compare(type.size() - 2, 2, "64") == 0;
    }
    // Otherwise only counters whose only_32bit item is exactly "1" are dropped.
    return DataItem(counter, "only_32bit") == "1";
}

int CreateRequestBodyCommon(const ConfigMetadata& metadata, std::string_view index,
                            const std::vector<std::string>& wanted, bool only_32bit,
                            CounterRequest& request, RestError& error) {
    const std::string base = BaseOid(metadata);
    std::vector<const PropertyMetadata*> counters;
    std::string unknown;
    if (wanted.empty()) {
        counters = Counters(metadata);
    } else {
        for (const std::string& name : wanted) {
            const PropertyMetadata* counter =
                metadata.GetProperty(PropertyName(kStatisticsSection, name));
            // Names containing '/' are refused even when the schema would resolve them. Every bad
            // name is collected before returning, so the error lists them all, as in 'a', 'b'.
            if (counter == nullptr || name.find('/') != std::string::npos) {
                if (!unknown.empty()) unknown += ", ";
                unknown += "'" + name + "'";
                continue;
            }
            counters.push_back(counter);
        }
    }
    // Nothing is appended to the request when any name is unknown.
    if (!unknown.empty()) {
        error = statistics_errors::kUnknownCounter.Make(unknown);
        return -1;
    }
    for (const PropertyMetadata* counter : counters) {
        if (ExcludeProperty(*counter, only_32bit)) continue;
        // With base_oid "B", oid "5" and index "3" the line is "B.5.3". An empty index gives
        // "B.5.", which is used to check the counters before the index is known.
        std::string oid = base + "." + CounterOid(*counter) + "." + std::string(index);
        request.body += oid + "\n";
        // A later counter with the same OID overwrites the earlier mapping.
        request.oid_to_counter[oid] = std::string(counter->GetName().Key());
    }
    return 0;
}

int CreateRequestBodyIndexed(const ConfigMetadata& metadata, unsigned count,
                             CounterRequest& request, RestError& error) {
    std::vector<const PropertyMetadata*> counters = Counters(metadata);
    // A series schema must hold exactly one counter.
    if (counters.size() != 1)
        VORN_FATAL("There should only be a single property in the properties table");
    if (count == 0) {
        error = statistics_errors::kNoUserCounter.Make();
        return -1;
    }
    const std::string prefix = BaseOid(metadata) + "." + CounterOid(*counters.front()) + ".";
    // Indices run from 1 through count inclusive: count 3 gives OIDs ending .1, .2 and .3, each
    // mapped to its index as the counter name.
    for (unsigned i = 1; i <= count; ++i) {
        std::string oid = prefix + std::to_string(i);
        request.body += oid + "\n";
        request.oid_to_counter[oid] = std::to_string(i);
    }
    return 0;
}

std::string DecodeCounterValue(std::string_view oid_type, std::string_view value) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) return value == "?" ? "0" : std::string(value);
    if (oid_type == "Integer3" || oid_type == "SingleInteger") {
        // For "12:345678" the first ':' is at position 2, so the last two characters, "78", are
        // kept.
        const size_t keep = std::min(colon, value.size());
        return std::string(value.substr(value.size() - keep));
    }
    if (oid_type == "GaugeMEAN") {
        uint64_t sum = 0, count = 0;
        // For "10:4" the result is "2", because integer division drops the remainder.
        if (!ParseUnsigned(value.substr(0, colon), sum) ||
            !ParseUnsigned(value.substr(colon + 1), count) || count == 0)
            return "0";
        return std::to_string(sum / count);
    }
    // Other types keep what precedes the first ':', so "9:x" gives "9".
    return std::string(value.substr(0, colon));
}

CounterReplyParser::CounterReplyParser(const ConfigMetadata& metadata,
                                       const CounterRequest& request, std::string body,
                                       bool indexed)
    : metadata_(metadata), request_(request), body_(std::move(body)), indexed_(indexed) {
    // An indexed parser decodes every line with the schema's first counter; with none, series_
    // stays null and every line is skipped.
    if (indexed_) {
        std::vector<const PropertyMetadata*> counters = Counters(metadata_);
        if (!counters.empty()) series_ = counters.front();
    }
}

bool CounterReplyParser::ParseLines(size_t max_lines) {
    // Stops after max_lines lines or at the end of the body, leaving pos_ at the next unread line
    // so that the next call resumes there.
    for (size_t n = 0; n < max_lines && pos_ < body_.size(); ++n) {
        size_t end = body_.find('\n', pos_);
        if (end == std::string::npos) end = body_.size();
        std::string_view line(body_.data() + pos_, end - pos_);
        // A last line without '\n' puts pos_ one past the end, which still counts as consumed.
        pos_ = end + 1;
        // CRLF line ends are accepted by dropping the trailing '\r'.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) ParseLine(line);
    }
    return pos_ >= body_.size();
}

void CounterReplyParser::ParseLine(std::string_view line) {
    const size_t first = line.find(':');
    // A line needs two colons: the OID comes before the first and the value after the second. The
    // field between them is not read.
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
        ++skipped_;
        return;
    }
    auto known = request_.oid_to_counter.find(std::string(line.substr(0, first)));
    if (known == request_.oid_to_counter.end()) {
        ++skipped_;
        return;
    }
    const PropertyMetadata* counter =
        indexed_ ? series_ : metadata_.GetProperty(PropertyName(kStatisticsSection, known->second));
    if (counter == nullptr) {
        ++skipped_;
        return;
    }
    std::string type;
    counter->GetDynamicDataItem("oid_type", type);
    const std::string text = DecodeCounterValue(type, line.substr(second + 1));
    RestErrorInfoStore errors;
    std::unique_ptr<ResourceProperty> value =
        indexed_
            ? CreateNamed(*counter, PropertyName(kStatisticsSection, known->second), text, errors)
            : counter->Create(text, errors);
    if (!value) {
        ++skipped_;
        return;
    }
    values_.push_back(std::move(value));
}

CounterReplyReader::CounterReplyReader(Queue& queue, std::unique_ptr<CounterReplyParser> parser,
                                       std::function<void()> done)
    : queue_(queue), parser_(std::move(parser)), done_(std::move(done)) {}

CounterReplyReader::~CounterReplyReader() {
    // A slice still queued when the reader is destroyed is removed, so the queue does not call
    // into a destroyed reader.
    if (next_) queue_.Delete(next_);
}

void CounterReplyReader::Start() {
    // Only one slice is queued at a time; calling Start while one is pending does nothing.
    if (!next_) next_ = queue_.Insert("RESTDynamicCounter", this, 0, 0, 0);
}

void CounterReplyReader::QueueEvent(int) {
    // The entry that fired is spent, so it is forgotten before the next one can be queued.
    next_ = nullptr;
    if (!parser_->ParseLines(kLinesPerTurn)) {
        Start();
        return;
    }
    // `done` may free the reader: it runs from a copy on the stack, and
    // nothing touches the reader afterwards.
    std::function<void()> done = std::move(done_);
    done();
}

}  // namespace vorn
