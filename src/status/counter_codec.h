// What passes between a counter resource and the traffic manager's SNMP
// gateway: the request body (one OID per line) and the reply (one
// "OID:type:value" line per counter). Neither side touches a socket, so both
// are tested by feeding text.
//
// A counter's schema record carries the SNMP facts as data items: `oid` (the
// column within the table), `oid_type` (how the gateway's value is decoded)
// and `only_32bit` ("1" for a 32-bit counter whose 64-bit twin is in the same
// schema); the type carries `base_oid`, the table's prefix.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/property_name.h"

namespace vorn {

class ConfigMetadata;
class PropertyMetadata;
class ResourceProperty;

// The section every counter lives in.
inline constexpr std::string_view kStatisticsSection = "statistics";

// Errors of counter reads.
namespace statistics_errors {
// clang-format off
inline constexpr RestErrorDef kUnknownCounter{"statistics.unknown_counter", 400, "One or more unknown counters. Counters: {}"};
inline constexpr RestErrorDef kNoUserCounter{"statistics.no_user_counter", 500, "No user counters have been set. Check 'snmp/user_counters' in global_settings"};
inline constexpr RestErrorDef kNoCounters{"statistics.no_counters", 400, "No statistics values returned by Dozodir Ovorazi."};
inline constexpr RestErrorDef kNoDataTimeout{"statistics.no_data", 503, "Unable to obtain counter values. Dozodir Ovorazi didn't respond in a reasonable amount of time"};
inline constexpr RestErrorDef kNoDataDown{"statistics.no_data", 503, "Unable to obtain counter values. Is Dozodir Ovorazi running?"};
inline constexpr RestErrorDef kError{"statistics.error", 400, "Unknown error obtaining statistics."};
inline constexpr RestErrorDef kDNSNoResolve{"statistics.dns.noresolve", 400, "Unable to resolve host '{}'"};
inline constexpr RestErrorDef kDNSMultiIP{"statistics.dns.multiip", 400, "Host '{}' resolves to multiple IP Addresses"};
inline constexpr RestErrorDef kDNSVersion{"statistics.dns.version", 400, "Host '{}' doesn't resolve to an IPv4 address"};
inline constexpr RestErrorDef kDNSHostInternal{"statistics.dns.hostinternal", 400, "Internal Error. Unable to resolve host name."};
// clang-format on
}  // namespace statistics_errors

// The OIDs asked for, each with the counter (property key) it answers.
struct CounterRequest {
    std::string body;
    std::unordered_map<std::string, std::string> oid_to_counter;
};

// Whether a counter is left out of a request. With `only_32bit` set, every
// counter whose oid_type ends in "64"; otherwise (as reads always ask)
// every counter marked only_32bit, whose 64-bit twin is sent instead.
bool ExcludeProperty(const PropertyMetadata& counter, bool only_32bit);

// Appends to `request` one line "<base_oid>.<oid>.<index>" per wanted
// counter: every counter of `metadata`, or the ones named in `wanted`. 0 on
// success; -1 with `error` set to statistics.unknown_counter naming every
// name the schema does not know. A schema without `base_oid`, or a counter
// without `oid`, is an internal fatal error.
int CreateRequestBodyCommon(const ConfigMetadata& metadata, std::string_view index,
                            const std::vector<std::string>& wanted, bool only_32bit,
                            CounterRequest& request, RestError& error);

// The request of a numbered series (the user counters): the schema's one
// counter at the indices 1 to `count`; the counter name of each OID is the
// index. -1 with statistics.no_user_counter when `count` is 0.
int CreateRequestBodyIndexed(const ConfigMetadata& metadata, unsigned count,
                             CounterRequest& request, RestError& error);

// The text of a gateway value decoded by its counter's oid_type:
//   - a value without ':' is kept, except "?" (not known) which becomes "0";
//   - "Integer3" and "SingleInteger" keep the last k characters, k being
//     the position of the first ':';
//   - "GaugeMEAN" ("<sum>:<count>") becomes the quotient, "0" for a count of
//     0 (or a sum or count that is not a number);
//   - any other type is cut at the first ':'.
std::string DecodeCounterValue(std::string_view oid_type, std::string_view value);

// Reads a gateway reply a slice at a time. Lines that are empty, have no
// ':', name an OID that was not asked for, or hold a value the counter's
// type refuses are skipped: the reply comes from another process and must
// never take this one down.
class CounterReplyParser {
  public:
    // `metadata` and `request` must outlive the parser. With `indexed`, the
    // series' one counter is used for every line.
    CounterReplyParser(const ConfigMetadata& metadata, const CounterRequest& request,
                       std::string body, bool indexed = false);

    // Parses at most `max_lines` lines (empty ones included); true when the
    // body is consumed.
    bool ParseLines(size_t max_lines);

    // The values decoded so far, named "statistics/<counter>".
    std::vector<std::unique_ptr<ResourceProperty>>& Values() { return values_; }
    // Lines skipped because they could not be used.
    size_t Skipped() const { return skipped_; }

  private:
    void ParseLine(std::string_view line);

    const ConfigMetadata& metadata_;
    const CounterRequest& request_;
    std::string body_;
    size_t pos_ = 0;
    bool indexed_;
    const PropertyMetadata* series_ = nullptr;
    std::vector<std::unique_ptr<ResourceProperty>> values_;
    size_t skipped_ = 0;
};

// Runs a parser a slice per turn of the loop: each turn parses
// kLinesPerTurn lines and queues the next, so that a large reply (all the
// nodes of a large configuration) never holds up other connections.
class CounterReplyReader : public QueueObject {
  public:
    static constexpr size_t kLinesPerTurn = 100;

    // `done` is called once the body is consumed; it may destroy the
    // reader.
    CounterReplyReader(Queue& queue, std::unique_ptr<CounterReplyParser> parser,
                       std::function<void()> done);
    ~CounterReplyReader() override;

    // Queues the first slice.
    void Start();
    void QueueEvent(int argument) override;
    CounterReplyParser& parser() { return *parser_; }

  private:
    Queue& queue_;
    std::unique_ptr<CounterReplyParser> parser_;
    std::function<void()> done_;
    QueueEntry* next_ = nullptr;
};

}  // namespace vorn
