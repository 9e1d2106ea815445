/*
 * Checks the status counter codec from start to end. DecodeCounterValue turns one reply value into
 * text according to its type name. CreateRequestBodyCommon and CreateRequestBodyIndexed build a
 * newline-separated OID request together with an OID-to-counter map. CounterReplyParser reads a
 * reply of "oid:type:value" lines against that request, a given number of lines per call, and
 * CounterReplyReader drives the parser from a Queue so that a long reply is spread over several
 * turns. Each test builds its schema from CounterSchemaFixture, where an OID is the base, the
 * column and the instance index joined by dots.
 */
#include "status/counter_codec.h"

#include <gtest/gtest.h>

#include "resource/resource_property.h"
#include "status/counter_schema_fixture.h"

namespace vorn {
namespace {

TEST(CounterCodecTest, DecodeCounterValue) {
    struct Case {
        const char* type;
        const char* value;
        const char* want;
    };
    // Plain types keep the text before the first ':', and a lone '?' reads as 0. GaugeMEAN divides
    // the part before ':' by the part after it and truncates the result, so 100:8 gives 12, while
    // a zero divisor or a non-number gives 0.
    const Case cases[] = {
        {"Counter64", "12345", "12345"},
        {"Counter64", "?", "0"},
        {"GaugeMEAN", "?", "0"},
        {"Counter32", "7:trailing", "7"},
        {"OCTET STRING", "a:b:c", "a"},
        {"GaugeMEAN", "100:8", "12"},
        {"GaugeMEAN", "100:0", "0"},
        {"GaugeMEAN", "x:3", "0"},
        {"GaugeMEAN", "55", "55"},
        // The last k characters, k being where the first ':' is (counted
        // from 0).
        {"Integer3", "12:345678", "78"},
        {"SingleInteger", "1:987", "7"},
        {"Integer3", ":5", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeCounterValue(c.type, c.value), c.want) << c.type << " " << c.value;
}

TEST(CounterCodecTest, RequestBodyHasEveryCounterButThe32BitTwins) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    // "2.97.98" is the textual index of "ab", written as its length and then its byte values. An
    // empty counter list asks for every counter in the schema.
    ASSERT_EQ(CreateRequestBodyCommon(f.metadata, "2.97.98", {}, false, request, error), 0);
    // Lines follow the order in which the fixture added the counters. Column 6 (bytes_in_lo) is
    // missing because it is marked only_32bit.
    const std::string want = f.Oid("2", "2.97.98") + "\n" + f.Oid("3", "2.97.98") + "\n" +
                             f.Oid("33", "2.97.98") + "\n" + f.Oid("12", "2.97.98") + "\n" +
                             f.Oid("40", "2.97.98") + "\n";
    EXPECT_EQ(request.body, want);
    EXPECT_EQ(request.oid_to_counter.at(f.Oid("33", "2.97.98")), "bytes_in");
    // There is one map entry per requested OID, so the 32-bit-only counter has no entry.
    EXPECT_EQ(request.oid_to_counter.size(), 5u);

    // Asked for 32-bit counters only, the 64-bit ones are left out instead.
    CounterRequest only32;
    ASSERT_EQ(
        CreateRequestBodyCommon(f.metadata, "0", {"bytes_in", "bytes_in_lo"}, true, only32, error),
        0);
    // Of the two names asked for, only bytes_in_lo (column 6) is left, under index "0".
    EXPECT_EQ(only32.body, f.Oid("6", "0") + "\n");
}

TEST(CounterCodecTest, UnknownCountersAreNamedTogether) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    // "nodes" is valid, so the error does not name it. The others are listed in the order given,
    // each quoted, and a name carrying its section prefix is not accepted.
    EXPECT_EQ(CreateRequestBodyCommon(f.metadata, "0", {"nodes", "nope", "statistics/nodes", "x"},
                                      false, request, error),
              -1);
    EXPECT_EQ(error.id(), "statistics.unknown_counter");
    EXPECT_EQ(error.text(),
              "One or more unknown counters. Counters: 'nope', 'statistics/nodes', 'x'");
}

TEST(CounterCodecTest, IndexedSeriesAsksForEachIndex) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    // A count of 0 fails before any OID is written.
    EXPECT_EQ(CreateRequestBodyIndexed(f.series, 0, request, error), -1);
    EXPECT_EQ(error.id(), "statistics.no_user_counter");
    EXPECT_EQ(error.text(),
              "No user counters have been set. Check 'snmp/user_counters' in global_settings");
    // The series' OIDs use its own base and column 2, followed by the indices 1 to count.
    ASSERT_EQ(CreateRequestBodyIndexed(f.series, 3, request, error), 0);
    EXPECT_EQ(
        request.body,
        "1.3.6.1.4.1.7146.1.2.9.2.1\n1.3.6.1.4.1.7146.1.2.9.2.2\n1.3.6.1.4.1.7146.1.2.9.2.3\n");

    // The reply has no line for index 2, so only two values come back. The first value is named
    // "statistics/1", built from the index rather than from the counter key.
    CounterReplyParser parser(f.series, request,
                              "1.3.6.1.4.1.7146.1.2.9.2.1:Integer32:5\n"
                              "1.3.6.1.4.1.7146.1.2.9.2.3:Integer32:-7\n",
                              true);
    ASSERT_TRUE(parser.ParseLines(100));
    ASSERT_EQ(parser.Values().size(), 2u);
    EXPECT_EQ(parser.Values()[0]->GetName().Name(), "statistics/1");
    EXPECT_EQ(static_cast<const IntProperty&>(*parser.Values()[1]).GetValue(), -7);
}

// Values by counter name, as their text.
std::map<std::string, std::string> Texts(CounterReplyParser& parser) {
    std::map<std::string, std::string> out;
    for (const auto& value : parser.Values())
        out[std::string(value->GetName().Key())] = value->DumpToString();
    return out;
}

TEST(CounterCodecTest, ReplyIsDecodedByEachCountersType) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    ASSERT_EQ(CreateRequestBodyCommon(f.metadata, "0", {}, false, request, error), 0);
    // The first line ends in CRLF and must still parse. The enum arrives as its number, and the
    // Counter64 value is the largest unsigned 64-bit number, which must be kept exactly.
    const std::string reply = f.Oid("2", "0") + ":INTEGER:2\r\n" + f.Oid("3", "0") +
                              ":Integer32:?\n" + f.Oid("33", "0") +
                              ":Counter64:18446744073709551615\n" + f.Oid("12", "0") +
                              ":GaugeMEAN:90:4\n" + f.Oid("40", "0") + ":OCTET STRING:web:1\n";
    CounterReplyParser parser(f.metadata, request, reply);
    ASSERT_TRUE(parser.ParseLines(100));
    // INTEGER:2 maps to the enum name weightedRoundRobin, mean_time is 90 / 4 truncated to 22, and
    // label keeps only the text before its first ':'.
    std::map<std::string, std::string> want = {{"algorithm", "weightedRoundRobin"},
                                               {"nodes", "0"},
                                               {"bytes_in", "18446744073709551615"},
                                               {"mean_time", "22"},
                                               {"label", "web"}};
    EXPECT_EQ(Texts(parser), want);
    EXPECT_EQ(parser.Skipped(), 0u);
}

TEST(CounterCodecTest, BadLinesAreSkipped) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    ASSERT_EQ(CreateRequestBodyCommon(f.metadata, "0", {}, false, request, error), 0);
    // Each line except the last breaks the rule named beside it. The last line has no newline but
    // is still read, and its zero divisor gives 0.
    const std::string reply =
        "no colon at all\n"      // no ':'
        "1.2.3:Counter64:5\n" +  // not asked for
        f.Oid("2", "0") +
        ":INTEGER:9\n" +                                 // no such value
        f.Oid("3", "0") + ":Integer32:lots\n" +          // not a number
        f.Oid("33", "0") + ":Counter64:-1\n" +           // out of range
        f.Oid("3", "0") + "\n" +                         // no type
        std::string(100000, 'x') + ":a:b\n" +            // enormous
        "\n\n" +                                         // empty
        f.Oid("40", "0") + ":OCTET STRING:\xff\xfe\n" +  // not UTF-8
        f.Oid("12", "0") + ":GaugeMEAN:7:0";             // no newline
    CounterReplyParser parser(f.metadata, request, reply);
    ASSERT_TRUE(parser.ParseLines(100));
    EXPECT_EQ(parser.Skipped(), 7u);
    std::map<std::string, std::string> texts = Texts(parser);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts["mean_time"], "0");
}

TEST(CounterCodecTest, ParsesAtMostTheLinesAskedForPerCall) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    ASSERT_EQ(CreateRequestBodyCommon(f.metadata, "0", {"nodes"}, false, request, error), 0);
    std::string reply;
    // All 250 lines carry the same OID, and each one still adds a value.
    for (int i = 0; i < 250; ++i)
        reply += f.Oid("3", "0") + ":Integer32:" + std::to_string(i) + "\n";
    CounterReplyParser parser(f.metadata, request, reply);
    // ParseLines returns false while lines remain. The first two calls leave 150 and then 50 lines
    // unread, and the third call reads the rest and returns true.
    EXPECT_FALSE(parser.ParseLines(100));
    EXPECT_EQ(parser.Values().size(), 100u);
    EXPECT_FALSE(parser.ParseLines(100));
    EXPECT_TRUE(parser.ParseLines(100));
    EXPECT_EQ(parser.Values().size(), 250u);
}

// Records the loop turn at which it ran.
struct TurnMarker : QueueObject {
    // Points at the test's loop counter, so the value read is the turn that is current when the
    // event fires.
    const int* turn;
    // Stays -1 until the event runs.
    int ran_at = -1;
    explicit TurnMarker(const int* t) : turn(t) {}
    void QueueEvent(int) override { ran_at = *turn; }
};

TEST(CounterCodecTest, ALargeReplyLetsOtherWorkRunBetweenSlices) {
    CounterSchemaFixture f;
    CounterRequest request;
    RestError error;
    ASSERT_EQ(CreateRequestBodyCommon(f.metadata, "0", {"bytes_in"}, false, request, error), 0);
    std::string reply;
    for (int i = 0; i < 20000; ++i)
        reply += f.Oid("33", "0") + ":Counter64:" + std::to_string(i) + "\n";

    Queue queue;
    int turn = 0, done_at = -1;
    CounterReplyReader reader(queue,
                              std::make_unique<CounterReplyParser>(f.metadata, request, reply),
                              [&] { done_at = turn; });
    reader.Start();
    // Work that arrives once the reply is being read, as a request on
    // another connection would.
    TurnMarker other(&turn);
    // The loop ends once the completion callback has recorded its turn, or after 999 turns as a
    // guard.
    for (turn = 1; turn < 1000 && done_at < 0; ++turn) {
        // The other work is queued in turn 3, after reading has started.
        if (turn == 3) queue.Insert("other", &other, 0, 0, 0);
        queue.Process();
    }
    // Turns start at 1 and the callback records the turn it runs in. So this holds when each
    // Process call parses kLinesPerTurn lines and kLinesPerTurn divides 20000.
    EXPECT_EQ(done_at, 20000 / int(CounterReplyReader::kLinesPerTurn));
    // It runs in the turn it arrived in, not after the whole reply.
    EXPECT_EQ(other.ran_at, 3);
    ASSERT_EQ(reader.parser().Values().size(), 20000u);
    // The last value comes from the last line, which shows the slices were read in order.
    EXPECT_EQ(reader.parser().Values().back()->DumpToString(), "19999");
}

}  // namespace
}  // namespace vorn
