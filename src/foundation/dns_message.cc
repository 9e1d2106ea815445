/*
 * Converts DNS messages between the DNSMessage structure and wire bytes. Encode writes the header,
 * the questions, the answer records and, when edns_payload is set, an OPT record; EncodeQuery
 * wraps it for a single recursive question. Decode resets the message and reads through ReadRecord
 * and ReadName, which check every offset against the length and tell a message that merely ends
 * early from a malformed one. Answers matches a decoded response to its query, and Extract follows
 * CNAME records to the asked type. Validity checks, comparison and normalisation all drop a final
 * dot and fold ASCII case the same way.
 */
#include "foundation/dns_message.h"

#include <cstring>

namespace vorn {

namespace {

// The fixed header: id, flags and four 16-bit section counts.
constexpr size_t kHeaderLength = 12;
// Bound on a name's wire form, counting its length bytes and the final zero byte.
constexpr size_t kMaxWireName = 255;
// Enough for any legitimate name (each jump must add a label or move
// backwards); far fewer than a hostile packet would need to spin.
constexpr int kMaxPointerJumps = 64;

// Printable ASCII other than blank and dot. The same test serves names read from the wire and
// names given as text.
bool IsLabelByte(uint8_t c) {
    return c > 0x20 && c < 0x7f && c != '.';
}

// ASCII only and independent of the locale, so the comparisons below never fold other bytes.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view DropFinalDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// Network byte order, high byte first: 0x1234 appends 0x12 and then 0x34.
void Put16(std::string& out, uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xff);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, uint16_t(v >> 16));
    Put16(out, uint16_t(v));
}

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool EncodeName(std::string_view name, std::string& out, std::string& err) {
    if (!IsValidDNSName(name)) {
        err = "invalid name '" + std::string(name) + "'";
        return false;
    }
    name = DropFinalDot(name);
    while (!name.empty()) {
        size_t dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        out += char(label.size());
        out.append(label);
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    out += '\0';
    return true;
}

// Reads a possibly compressed name starting at pos. On success pos is just
// past the name as it appears at that place (after the first pointer, if
// any). Every pointer must point before itself; jumps are also counted and
// the uncompressed length is bounded, so a hostile packet cannot loop.
// Returns 1 when read, 0 when the data ends inside the name, -1 when the
// name is malformed.
int ReadName(const uint8_t* data, size_t length, size_t& pos, std::string& name, std::string& err) {
    name.clear();
    size_t p = pos;
    // Counts the bytes of the uncompressed name, including each label's length byte.
    size_t wire = 0;
    int jumps = 0;
    bool jumped = false;
    for (;;) {
        if (p >= length) {
            err = "name runs past the end of the message";
            return 0;
        }
        uint8_t len = data[p];
        // Both top bits set mark a pointer; the other 14 bits are an offset from the start of the
        // message.
        if ((len & 0xc0) == 0xc0) {
            if (p + 1 >= length) {
                err = "name runs past the end of the message";
                return 0;
            }
            size_t target = size_t(len & 0x3f) << 8 | data[p + 1];
            // A pointer to its own offset would otherwise loop without reading anything.
            if (target >= p) {
                err = "compression pointer does not point backwards";
                return -1;
            }
            if (++jumps > kMaxPointerJumps) {
                err = "too many compression pointers in a name";
                return -1;
            }
            if (!jumped) pos = p + 2;
            jumped = true;
            p = target;
            continue;
        }
        // The label types with only one of the top two bits set are rejected.
        if (len & 0xc0) {
            err = "unsupported label type";
            return -1;
        }
        // Each label adds len + 1 for its length byte: "a" and the root together take 2 + 1 = 3
        // bytes.
        wire += size_t(len) + 1;
        if (wire > kMaxWireName) {
            err = "name longer than 255 bytes";
            return -1;
        }
        // A zero length is the root label, which ends the name.
        if (len == 0) {
            if (!jumped) pos = p + 1;
            return 1;
        }
        // Running out of data returns 0, not -1, so Decode can keep what precedes the cut in a
        // truncated response.
        if (p + 1 + len > length) {
            err = "name runs past the end of the message";
            return 0;
        }
        if (!name.empty()) name += '.';
        for (size_t i = 0; i < len; ++i) {
            uint8_t c = data[p + 1 + i];
            if (!IsLabelByte(c)) {
                err = "name holds a byte that is not allowed in a label";
                return -1;
            }
            name += char(c);
        }
        p += 1 + size_t(len);
    }
}

// Reads one resource record. Returns 1 when read, 0 when the message ends
// before the record does, -1 when the record is malformed.
int ReadRecord(const uint8_t* data, size_t length, size_t& pos, DNSRecord& rec, std::string& err) {
    size_t p = pos;
    int r = ReadName(data, length, p, rec.name, err);
    if (r <= 0) return r;
    // Type, class, TTL and data length take 10 bytes after the name. If they are missing, the
    // record counts as cut rather than malformed, and err is left unset.
    if (p + 10 > length) return 0;
    rec.type = Get16(data + p);
    rec.rclass = Get16(data + p + 2);
    rec.ttl = Get32(data + p + 4);
    // A time-to-live with the top bit set is read as zero.
    if (rec.ttl & 0x80000000u) rec.ttl = 0;
    size_t rdlength = Get16(data + p + 8);
    p += 10;
    // The same applies to record data that runs past the message: 0 is returned and err stays
    // unset.
    if (p + rdlength > length) return 0;
    size_t end = p + rdlength;
    switch (rec.type) {
        case kDNSTypeA:
            if (rdlength != 4) {
                err = "A record with a length other than 4";
                return -1;
            }
            rec.address = IPAddr::FromIPv4(Get32(data + p));
            break;
        case kDNSTypeAAAA:
            if (rdlength != 16) {
                err = "AAAA record with a length other than 16";
                return -1;
            }
            rec.address = IPAddr::FromIPv6(data + p);
            break;
        case kDNSTypeCNAME:
        case kDNSTypePTR: {
            size_t q = p;
            // The name may point anywhere before it, but its own labels
            // must stay inside the record's data.
            if (ReadName(data, end, q, rec.target, err) != 1) return -1;
            // The name must fill the record data exactly. ReadName's 0 above also counts as
            // malformed here, because the data length was already checked against the message.
            if (q != end) {
                err = "record data longer than its name";
                return -1;
            }
            break;
        }
        case kDNSTypeSRV: {
            // Priority, weight and port take 6 bytes, and even the root name needs one more.
            if (rdlength < 7) {
                err = "SRV record too short";
                return -1;
            }
            rec.service.priority = Get16(data + p);
            rec.service.weight = Get16(data + p + 2);
            rec.service.port = Get16(data + p + 4);
            size_t q = p + 6;
            if (ReadName(data, end, q, rec.service.target, err) != 1) return -1;
            if (q != end) {
                err = "record data longer than its name";
                return -1;
            }
            break;
        }
        default:
            // Other types are kept as raw, uninterpreted bytes.
            rec.raw.assign(reinterpret_cast<const char*>(data + p), rdlength);
            break;
    }
    // pos moves only when the whole record is read; on 0 or -1 it still points at the record's
    // start.
    pos = end;
    return 1;
}

}  // namespace

bool IsValidDNSName(std::string_view name) {
    name = DropFinalDot(name);
    // The length is checked on the text without its final dot.
    if (name.size() > kDNSMaxNameLength) return false;
    if (name.empty()) return true;  // the root
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            // An empty label, as in "a..b" or with a leading dot, is rejected.
            if (label == 0) return false;
            label = 0;
            continue;
        }
        if (!IsLabelByte(uint8_t(c)) || ++label > 63) return false;
    }
    // A name that still ends in a dot after the one dropped above, such as "a..", ends with an
    // empty label and fails here.
    return label > 0;
}

// "Example.COM." equals "example.com": one final dot is ignored and ASCII letters compare without
// case.
bool DNSNameEqual(std::string_view a, std::string_view b) {
    a = DropFinalDot(a);
    b = DropFinalDot(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Produces the key that DNSHostsFile stores: lower case, with no final dot.
std::string NormaliseDNSName(std::string_view name) {
    name = DropFinalDot(name);
    std::string out(name);
    for (char& c : out) c = Lower(c);
    return out;
}

int DNSMessage::Encode(std::string& out, std::string& err) const {
    out.clear();
    Put16(out, id);
    // QR is 0x8000, the opcode sits in bits 11 to 14, AA is 0x400, TC 0x200, RD 0x100, RA 0x80,
    // and the rcode takes the low four bits. Opcode and rcode are masked so out-of-range values
    // cannot spill into other flags.
    uint16_t flags =
        uint16_t((response ? 0x8000 : 0) | (opcode & 0xf) << 11 | (authoritative ? 0x400 : 0) |
                 (truncated ? 0x200 : 0) | (recursion_desired ? 0x100 : 0) |
                 (recursion_available ? 0x80 : 0) | (rcode & 0xf));
    Put16(out, flags);
    // The section counts are 16-bit fields on the wire.
    if (questions.size() > 0xffff || answers.size() > 0xffff) {
        err = "too many records";
        return -1;
    }
    Put16(out, uint16_t(questions.size()));
    Put16(out, uint16_t(answers.size()));
    // No authority records are written. The additional count is 1 only for the OPT record appended
    // at the end.
    Put16(out, 0);
    Put16(out, edns_payload ? 1 : 0);
    for (const DNSQuestion& q : questions) {
        if (!EncodeName(q.name, out, err)) return -1;
        Put16(out, q.type);
        Put16(out, q.qclass);
    }
    for (const DNSRecord& r : answers) {
        if (!EncodeName(r.name, out, err)) return -1;
        Put16(out, r.type);
        Put16(out, r.rclass);
        Put32(out, r.ttl);
        std::string rdata;
        switch (r.type) {
            case kDNSTypeA:
            case kDNSTypeAAAA:
                // The address's byte length must match the type: 4 for A, 16 for AAAA.
                if (r.address.length() != (r.type == kDNSTypeA ? 4u : 16u)) {
                    err = "address of the wrong version for the record type";
                    return -1;
                }
                rdata.assign(reinterpret_cast<const char*>(r.address.bytes()), r.address.length());
                break;
            case kDNSTypeCNAME:
            case kDNSTypePTR:
                if (!EncodeName(r.target, rdata, err)) return -1;
                break;
            case kDNSTypeSRV:
                Put16(rdata, r.service.priority);
                Put16(rdata, r.service.weight);
                Put16(rdata, r.service.port);
                if (!EncodeName(r.service.target, rdata, err)) return -1;
                break;
            default:
                rdata = r.raw;
                break;
        }
        // The data is built apart from the record because its 16-bit length must be written before
        // it.
        if (rdata.size() > 0xffff) {
            err = "record data too long";
            return -1;
        }
        Put16(out, uint16_t(rdata.size()));
        out += rdata;
    }
    if (edns_payload) {
        out += '\0';  // the root owns the OPT record
        // The OPT record has the root as owner and type OPT, its class field carries the offered
        // UDP payload size, its TTL of 0 holds the extended rcode, version and flags, and its data
        // is empty.
        Put16(out, kDNSTypeOPT);
        Put16(out, edns_payload);
        Put32(out, 0);
        Put16(out, 0);
    }
    return 0;
}

int DNSMessage::EncodeQuery(uint16_t id, std::string_view name, uint16_t type,
                            uint16_t edns_payload, std::string& out, std::string& err) {
    DNSMessage m;
    m.id = id;
    // A single question of class IN that asks the server to recurse; all other header fields keep
    // their defaults.
    m.recursion_desired = true;
    m.edns_payload = edns_payload;
    m.questions.push_back(DNSQuestion{std::string(name), type, kDNSClassIN});
    return m.Encode(out, err);
}

int DNSMessage::Decode(const uint8_t* data, size_t length, std::string& err) {
    *this = DNSMessage();
    // The message was reset just above, so no field of an earlier decode survives a failure.
    if (length < kHeaderLength) {
        err = "message shorter than a header";
        return -1;
    }
    id = Get16(data);
    uint16_t flags = Get16(data + 2);
    response = flags & 0x8000;
    opcode = uint8_t(flags >> 11 & 0xf);
    authoritative = flags & 0x400;
    truncated = flags & 0x200;
    recursion_desired = flags & 0x100;
    recursion_available = flags & 0x80;
    rcode = uint8_t(flags & 0xf);
    // Only the question and answer counts are read; authority and additional records after the
    // answers are never examined.
    size_t qdcount = Get16(data + 4);
    size_t ancount = Get16(data + 6);
    size_t pos = kHeaderLength;
    for (size_t i = 0; i < qdcount; ++i) {
        DNSQuestion q;
        // Questions must be complete even in a truncated message; any failure here, cut or
        // malformed, is an error.
        if (ReadName(data, length, pos, q.name, err) != 1) return -1;
        if (pos + 4 > length) {
            err = "question runs past the end of the message";
            return -1;
        }
        q.type = Get16(data + pos);
        q.qclass = Get16(data + pos + 2);
        pos += 4;
        questions.push_back(std::move(q));
    }
    for (size_t i = 0; i < ancount; ++i) {
        DNSRecord rec;
        // A separate string is used because ReadRecord leaves it empty when the data merely runs
        // out.
        std::string why;
        int r = ReadRecord(data, length, pos, rec, why);
        if (r < 0) {
            err = why;
            return -1;
        }
        if (r == 0) {
            // A server cuts a response that does not fit and says so; the
            // complete records before the cut are still good.
            if (truncated) {
                answers_cut = true;
                return 0;
            }
            err = why.empty() ? "answer runs past the end of the message" : why;
            return -1;
        }
        answers.push_back(std::move(rec));
    }
    return 0;
}

bool DNSMessage::Answers(uint16_t query_id, std::string_view name, uint16_t type) const {
    // Opcode 0 is a standard query. A matching response echoes the id and holds exactly one
    // question of the asked type, of class IN, with a name equal apart from case and a final dot.
    if (!response || opcode != 0 || id != query_id || questions.size() != 1) return false;
    const DNSQuestion& q = questions[0];
    return q.type == type && q.qclass == kDNSClassIN && DNSNameEqual(q.name, name);
}

DNSAnswer DNSMessage::Extract(std::string_view name, uint16_t type) const {
    DNSAnswer answer;
    // Starts at the maximum so that the first record sets it. The result is the smallest TTL among
    // the records kept and every CNAME followed.
    uint32_t ttl = UINT32_MAX;
    std::string current(DropFinalDot(name));
    // At most kDNSMaxCNAMEHops aliases are followed, trying kDNSMaxCNAMEHops + 1 names in all, so
    // a CNAME loop ends.
    for (int hops = 0; hops <= kDNSMaxCNAMEHops; ++hops) {
        for (const DNSRecord& r : answers) {
            if (r.rclass != kDNSClassIN || r.type != type || !DNSNameEqual(r.name, current))
                continue;
            answer.records.push_back(r);
            if (r.ttl < ttl) ttl = r.ttl;
        }
        // Example: with a CNAME from www to web of TTL 300 and an A record for web of TTL 60,
        // asking for the A records of www finds none at hop 0 and follows the alias to web. It
        // then returns the A record with canonical name web and TTL 60.
        if (!answer.records.empty()) {
            answer.canonical_name = current;
            answer.ttl = ttl;
            return answer;
        }
        const DNSRecord* alias = nullptr;
        // Only the first CNAME for the current name is followed.
        for (const DNSRecord& r : answers) {
            if (r.rclass == kDNSClassIN && r.type == kDNSTypeCNAME &&
                DNSNameEqual(r.name, current)) {
                alias = &r;
                break;
            }
        }
        // When there are neither records nor an alias, the answer goes back with no records.
        if (!alias) break;
        if (alias->ttl < ttl) ttl = alias->ttl;
        current = alias->target;
    }
    return answer;
}

}  // namespace vorn
