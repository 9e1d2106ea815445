/*
 * Checks QueryParams. It parses a URL query string into a name-to-value table and derives
 * comma-separated key lists from chosen parameters.
 */
#include "resource/query_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using Items = std::vector<std::string>;

TEST(QueryParamsTest, Parse) {
    struct Case {
        std::string in;
        int want_result;
        QueryParams::Table want;
    };
    // Each pair splits at its first "=", and a bare name gets an empty value. Empty pairs are
    // skipped, %XX escapes are decoded in names and values, and "+" stays literal. A pair with a
    // bad escape is dropped and the call returns -1, yet the other pairs are still stored.
    const Case cases[] = {
        {"", 0, {}},
        {"metadata", 0, {{"metadata", ""}}},
        {"a=1&b=&c", 0, {{"a", "1"}, {"b", ""}, {"c", ""}}},
        {"a=1&a=2", 0, {{"a", "2"}}},  // the last value wins
        {"k=x=y", 0, {{"k", "x=y"}}},  // split at the first "="
        {"n%61me=v%20al+ue", 0, {{"name", "v al+ue"}}},
        {"&&a=1&", 0, {{"a", "1"}}},
        {"bad%zz=1&good=2", -1, {{"good", "2"}}},  // the rest is still kept
        {"x=%4", -1, {}},
    };
    for (const Case& c : cases) {
        QueryParams params;
        EXPECT_EQ(params.ParseParamString(c.in), c.want_result) << c.in;
        EXPECT_EQ(params.Params(), c.want) << c.in;
    }
}

TEST(QueryParamsTest, LookupsAndLists) {
    QueryParams params;
    ASSERT_EQ(params.ParseParamString(
                  "metadata&expert_keys=basic/note,,pools&show_expert_keys=&counters=a"),
              0);
    EXPECT_TRUE(params.ContainsQuery("metadata"));
    EXPECT_EQ(params.ExtractQuery("metadata"), "");
    EXPECT_FALSE(params.ContainsQuery("meta"));
    EXPECT_EQ(params.ExtractQuery("absent"), "");
    // List getters split on commas and drop empty items. An absent or empty parameter gives an
    // empty list.
    EXPECT_EQ(params.GetExpertKeys(), (Items{"basic/note", "pools"}));
    EXPECT_EQ(params.GetShowExpertKeys(), Items{});
    EXPECT_EQ(params.GetCounterKeys(), Items{"a"});

    // Add replaces the earlier value, so the counter list goes from {a} to {x, y}.
    params.Add("counters", "x,y");
    EXPECT_EQ(params.GetCounterKeys(), (Items{"x", "y"}));
    EXPECT_EQ(QueryParams().GetCounterKeys(), Items{});
}

}  // namespace
}  // namespace vorn
