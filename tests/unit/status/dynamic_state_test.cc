/*
 * Checks the parsers for the status texts. GenerateErrorString maps a numeric level to a word.
 * ParseStreamStatus reads one-letter-keyed line records into an overall level and a list of
 * virtual server entries. ParseStateOfTheWorld reads tagged sections into failed nodes and
 * formatted error lines.
 */
#include "status/dynamic_state.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(DynamicStateTest, LevelWords) {
    // Levels 2 to 4 all give "error", and anything outside 1 to 6 gives no word.
    const std::pair<int, const char*> cases[] = {{1, "fatal"}, {2, "error"}, {3, "error"},
                                                 {4, "error"}, {5, "warn"},  {6, "ok"},
                                                 {0, ""},      {7, ""},      {-1, ""}};
    for (const auto& [level, word] : cases) EXPECT_EQ(GenerateErrorString(level), word) << level;
}

TEST(DynamicStateTest, StreamStatusLevelIsTheMostSevere) {
    struct Case {
        const char* body;
        int level;
    };
    // A lower E number is more severe. With no valid E record the level is 6, and E accepts a tab
    // before its number.
    const Case cases[] = {
        {"", 6},            // no E: ok
        {"E 5\nE 2\n", 2},  // the smaller number wins
        {"E 2\nE 5\n", 2},
        {"E\t4 \nX 1\nE x\nE\n", 4},  // other records and bad numbers are ignored
        {"T vs1\tp1\t80\t0\t\n", 6},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseStreamStatus(c.body).level, c.level) << c.body;
}

TEST(DynamicStateTest, VirtualServerRecords) {
    // T fields are tab-separated: name, pool, port, throughput, then space-separated redirect
    // pools. The blank line adds no entry.
    StreamStatus s = ParseStreamStatus("E 6\nT web\tpool1\t443\t1200\tfb1 fb2\nT bare\n\n");
    ASSERT_EQ(s.virtual_servers.size(), 2u);
    const VirtualServerState& web = s.virtual_servers[0];
    EXPECT_EQ(web.name, "web");
    EXPECT_EQ(web.pool, "pool1");
    EXPECT_EQ(web.port, "443");
    EXPECT_EQ(web.throughput, "1200");
    EXPECT_EQ(web.ol_redirect_pools, (std::vector<std::string>{"fb1", "fb2"}));
    const VirtualServerState& bare = s.virtual_servers[1];
    EXPECT_EQ(bare.name, "bare");
    // Fields missing from a short record read as "Unknown".
    EXPECT_EQ(bare.pool, "Unknown");
    EXPECT_EQ(bare.port, "Unknown");
    EXPECT_TRUE(bare.ol_redirect_pools.empty());
}

TEST(DynamicStateTest, StateOfTheWorldSections) {
    // Each error line is type, name, level and text separated by tabs. A blank line inside
    // FailedNodes is ignored.
    const char* body =
        "<listenips>\n10.0.0.1\n</listenips>\n"
        "<FailedNodes>\n10.0.0.5:80\tpool1 pool2\n\n</FailedNodes>\n"
        "<errors>\n"
        "vservers\tweb\t5\tVirtual server has no pool\n"
        "Flipper\ttip1\t2\tAddress raised twice\n"
        "globals\t-\t1\tLicence expired\n"
        "</errors>\n"
        "<flipper_errors>\nflipper\ttip2\t3\tNo interface\n</flipper_errors>\n";
    StateOfTheWorld w = ParseStateOfTheWorld(body);
    ASSERT_EQ(w.failed_nodes.size(), 1u);
    EXPECT_EQ(w.failed_nodes[0].node, "10.0.0.5:80");
    EXPECT_EQ(w.failed_nodes[0].pools, (std::vector<std::string>{"pool1", "pool2"}));
    // Each error becomes "<level word>: <section>:<name>, <text>". vservers becomes
    // virtual_servers, both Flipper and flipper become traffic_ip_groups, and a globals line whose
    // name is "-" shows no name.
    EXPECT_EQ(w.errors,
              (std::vector<std::string>{"warn: virtual_servers:web, Virtual server has no pool",
                                        "error: traffic_ip_groups:tip1, Address raised twice",
                                        "fatal: globals, Licence expired"}));
    EXPECT_EQ(w.tip_errors,
              (std::vector<std::string>{"error: traffic_ip_groups:tip2, No interface"}));
}

TEST(DynamicStateTest, MissingMarkersGiveEmptySections) {
    // A section is read only when its closing tag is present.
    StateOfTheWorld w = ParseStateOfTheWorld("<errors>\nvservers\tweb\t5\tno end marker\n");
    EXPECT_TRUE(w.errors.empty());
    EXPECT_TRUE(w.failed_nodes.empty());
    EXPECT_TRUE(w.tip_errors.empty());
    EXPECT_TRUE(ParseStateOfTheWorld("\xff\xfe garbage without sections").errors.empty());
}

}  // namespace
}  // namespace vorn
