// DNS messages: the wire format of queries and responses (RFC 1035), without
// any I/O. The resolver encodes its questions with EncodeQuery and hands every
// datagram it receives to Decode, then to Answers and Extract.
//
// Names are kept as text: labels joined by '.', without the final dot; the
// root is the empty text. Only printable ASCII other than '.' and blanks is
// accepted inside a label, so that a name read from the network never needs
// escaping and never smuggles a dot into a label. A message that breaks any
// rule of the format (bad lengths, a compression pointer that does not point
// backwards, more than 255 bytes or too many jumps in one name) is refused as
// a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_addr.h"

namespace vorn {

enum DNSType : uint16_t {
    kDNSTypeA = 1,
    kDNSTypeNS = 2,
    kDNSTypeCNAME = 5,
    kDNSTypeSOA = 6,
    kDNSTypePTR = 12,
    kDNSTypeAAAA = 28,
    kDNSTypeSRV = 33,
    kDNSTypeOPT = 41,
};
constexpr uint16_t kDNSClassIN = 1;

enum DNSRcode : uint8_t {
    kDNSNoError = 0,
    kDNSFormErr = 1,
    kDNSServFail = 2,
    kDNSNXDomain = 3,
    kDNSNotImp = 4,
    kDNSRefused = 5,
};

// The longest name in text form (255 bytes on the wire).
constexpr size_t kDNSMaxNameLength = 253;
// A CNAME chain longer than this is treated as a loop.
constexpr int kDNSMaxCNAMEHops = 16;

struct DNSServiceRecord {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    std::string target;
    bool operator==(const DNSServiceRecord&) const = default;
};

struct DNSRecord {
    std::string name;
    uint16_t type = 0;
    uint16_t rclass = kDNSClassIN;
    uint32_t ttl = 0;
    IPAddr address;            // A and AAAA
    std::string target;        // CNAME and PTR
    DNSServiceRecord service;  // SRV
    std::string raw;           // the data of any other type, as received
};

struct DNSQuestion {
    std::string name;
    uint16_t type = 0;
    uint16_t qclass = kDNSClassIN;
};

// The records that answer one question, found by following CNAMEs.
struct DNSAnswer {
    std::vector<DNSRecord> records;
    // The smallest time-to-live along the chain and among the records.
    uint32_t ttl = 0;
    // The name that owns the records (the end of the CNAME chain).
    std::string canonical_name;
};

class DNSMessage {
  public:
    uint16_t id = 0;
    bool response = false;
    uint8_t opcode = 0;
    bool authoritative = false;
    bool truncated = false;
    bool recursion_desired = true;
    bool recursion_available = false;
    uint8_t rcode = kDNSNoError;
    std::vector<DNSQuestion> questions;
    std::vector<DNSRecord> answers;
    // When non-zero, Encode adds an OPT record offering this UDP payload
    // size; Decode does not read it back (it lives in the additional section).
    uint16_t edns_payload = 0;
    // Set by Decode when the truncated flag was set and the answer section
    // ended early; the records read before the cut are kept.
    bool answers_cut = false;

    // Writes the header, the questions, the answers (A, AAAA, CNAME, PTR and
    // SRV from their fields, other types from `raw`) and the OPT record, with
    // no name compression. Returns 0, or -1 with the reason in err.
    int Encode(std::string& out, std::string& err) const;

    // A recursive query for one name: the usual form of what the resolver
    // sends. edns_payload 0 sends no OPT record.
    static int EncodeQuery(uint16_t id, std::string_view name, uint16_t type, uint16_t edns_payload,
                           std::string& out, std::string& err);

    // Reads the header, every question and the answer section; the authority
    // and additional sections are skipped unread. Returns 0, or -1 with the
    // reason in err (the message is then left in an unspecified state).
    int Decode(const uint8_t* data, size_t length, std::string& err);

    // True when this is the response to our query: a standard response with
    // the same id and exactly one question equal to ours (the name compared
    // without regard to ASCII case, the same type, class IN).
    bool Answers(uint16_t query_id, std::string_view name, uint16_t type) const;

    // The records of that type for that name, following CNAMEs from the name
    // (at most kDNSMaxCNAMEHops, which also ends loops). Only class IN
    // counts. Empty records when the chain leads nowhere.
    DNSAnswer Extract(std::string_view name, uint16_t type) const;
};

// True when the text can be sent as a query name: at most 253 bytes
// (one final dot allowed), labels of 1..63 printable ASCII bytes.
bool IsValidDNSName(std::string_view name);

// Compares two names without regard to ASCII case, ignoring one final dot.
bool DNSNameEqual(std::string_view a, std::string_view b);

// Lower-cases ASCII letters and drops one final dot: the form used as a key.
std::string NormaliseDNSName(std::string_view name);

}  // namespace vorn
