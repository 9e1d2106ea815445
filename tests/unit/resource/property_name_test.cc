/*
 * Checks PropertyName, the section, key and optional sub-key triple that names a resource
 * property. The tests cover how the parts join into one name, how Parse splits text back into
 * parts, how MatchesKey tests a selector against a name, and how operator< orders names for
 * output.
 */
#include "resource/property_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(PropertyNameTest, PartsAndParsing) {
    PropertyName plain("basic", "nodes_table");
    EXPECT_EQ(plain.Name(), "basic/nodes_table");
    EXPECT_EQ(plain.Section(), "basic");
    EXPECT_EQ(plain.Key(), "nodes_table");
    EXPECT_EQ(plain.SubKey(), "");
    EXPECT_FALSE(plain.HasSubKey());

    PropertyName field("basic", "nodes_table", "node");
    EXPECT_EQ(field.Name(), "basic/nodes_table/node");
    EXPECT_EQ(field.SubKey(), "node");
    EXPECT_EQ(field.WithoutSubKey(), plain);

    struct Case {
        std::string_view text;
        bool ok;
        std::string_view section = {}, key = {}, sub = {};
    };
    // Parse splits at the first two slashes only, so in "a/b/c/d" everything after the key, "c/d",
    // becomes the sub-key. Text with no slash, or with an empty section or key, is rejected.
    const Case cases[] = {
        {"basic/note", true, "basic", "note", ""},
        {"basic/map/path", true, "basic", "map", "path"},
        {"a/b/c/d", true, "a", "b", "c/d"},
        {"note", false},
        {"/note", false},
        {"basic/", false},
        {"basic//x", false},
    };
    for (const Case& c : cases) {
        // Seeded with a known name so that a failed Parse can be checked to leave its output
        // argument unchanged.
        PropertyName n("untouched", "x");
        EXPECT_EQ(PropertyName::Parse(c.text, n), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(n.Name(), "untouched/x");
            continue;
        }
        EXPECT_EQ(n.Section(), c.section) << c.text;
        EXPECT_EQ(n.Key(), c.key) << c.text;
        EXPECT_EQ(n.SubKey(), c.sub) << c.text;
    }
}

TEST(PropertyNameTest, MatchesKey) {
    PropertyName field("basic", "nodes_table", "node");
    PropertyName plain("ssl", "enabled");
    struct Case {
        const PropertyName* name;
        std::string_view selector;
        bool want;
    };
    // A one-part selector matches any single part of the name. A multi-part selector must be a
    // leading run of parts starting at the section: "nodes_table/node" skips the section and
    // fails, and one part too many fails. An empty selector matches nothing.
    const Case cases[] = {
        {&field, "basic", true},
        {&field, "nodes_table", true},
        {&field, "node", true},
        {&field, "weight", false},
        {&field, "basic/nodes_table", true},
        {&field, "nodes_table/node", false},
        {&field, "basic/nodes_table/node", true},
        {&field, "basic/nodes_table/weight", false},
        {&field, "basic/nodes_table/node/x", false},
        {&plain, "", false},
        {&plain, "enabled", true},
        {&plain, "ssl/enabled", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name->MatchesKey(c.selector), c.want) << c.name->Name() << " ~ " << c.selector;
}

TEST(PropertyNameTest, OutputOrderPutsBasicFirst) {
    std::vector<PropertyName> names = {
        {"auto_scaling", "enabled"}, {"zz", "a"},   {"basic", "z"}, {"Basic", "a"},
        {"basic", "a", "y"},         {"basic", "a"}};
    // The expected order puts section "basic" first and then orders by byte value, so "Basic"
    // sorts before "auto_scaling". Within a section, a name without a sub-key precedes the same
    // name with one.
    std::sort(names.begin(), names.end());
    std::string order;
    for (const auto& n : names) order += n.Name() + " ";
    EXPECT_EQ(order, "basic/a basic/a/y basic/z Basic/a auto_scaling/enabled zz/a ");
}

}  // namespace
}  // namespace vorn
