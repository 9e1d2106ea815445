/*
 * Exercises the typed property values. Each value class's Create parses configuration-file text,
 * native values are range checked, ConfigFileEncoder writes values back to file text, and a round
 * trip joins the two. Further tests cover cross-kind equality and ordering, process exits for
 * unsupported operations, password masking and copying, type-name texts, and table row ordering.
 * Errors collect in a RestErrorInfoStore keyed by the property's full name. The local Parse and
 * Show helpers map a PropertyType to its value class and render any value as comparable text, so
 * one case table covers every kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rest_error.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"
#include "resource/resource_property_encoder.h"

namespace vorn {
namespace {

// Every value parsed in these tests carries this name, which is why the error lookups use
// "basic/value".
const PropertyName kName("basic", "value");

// Parses file text as the value class of `type` would.
std::unique_ptr<ResourceProperty> Parse(PropertyType type, std::string_view text,
                                        RestErrorInfoStore& errors) {
    // A type not listed here returns nullptr, which the callers treat the same as a failed parse.
    switch (type) {
        case PropertyType::kBoolean:
            return BooleanProperty::Create(kName, text, errors);
        case PropertyType::kInteger:
            return IntProperty::Create(kName, text, errors);
        case PropertyType::kUnsignedInteger:
            return UIntProperty::Create(kName, text, errors);
        case PropertyType::kUnsignedInteger64:
            return UInt64Property::Create(kName, text, errors);
        case PropertyType::kFloat:
            return FloatProperty::Create(kName, text, errors);
        case PropertyType::kString:
            return StringProperty::Create(kName, text, errors);
        case PropertyType::kPassword:
            return PasswordProperty::Create(kName, text, errors);
        case PropertyType::kReference:
            return ReferenceProperty::Create(kName, text, errors);
        case PropertyType::kFreeformString:
            return FreeformStringProperty::Create(kName, text, errors);
        case PropertyType::kList:
            return ListProperty::Create(kName, text, errors);
        case PropertyType::kSet:
            return SetProperty::Create(kName, text, errors);
        case PropertyType::kDate:
            return DateProperty::Create(kName, text, errors);
        default:
            return nullptr;
    }
}

// The value as this test reads it back: lists as "[a|b]", other kinds by Dump.
std::string Show(const ResourceProperty& p) {
    // Lists and sets are rendered item by item with "|" so that item boundaries stay visible. Sets
    // come back sorted, as the "b a c" case shows.
    if (auto* list = dynamic_cast<const ListProperty*>(&p)) {
        std::string out = "[";
        for (size_t i = 0; i < list->GetValue().size(); ++i)
            out += (i ? "|" : "") + list->GetValue()[i];
        return out + "]";
    }
    if (auto* set = dynamic_cast<const SetProperty*>(&p)) {
        std::string out = "{";
        bool first = true;
        for (const auto& v : set->GetValue()) out += (first ? "" : "|") + v, first = false;
        return out + "}";
    }
    // Passwords are read through GetValue because DumpToString masks them.
    if (auto* pw = dynamic_cast<const PasswordProperty*>(&p)) return pw->GetValue();
    return p.DumpToString();
}

TEST(PropertyValueTest, ParsesFileText) {
    using T = PropertyType;
    struct Case {
        T type;
        std::string_view text;
        std::string_view want;  // Show() of the value, or the error id
        std::string_view error_text = {};
    };
    // The integer minimum is -2147483646, so "-2147483647" fails with int.min_limit, and a digit
    // string too long for any integer still reports max_limit. Strings, passwords and references
    // trim surrounding whitespace but reject an embedded newline, each with its own wording.
    // Freeform text decodes %XX escapes and maps "&" to a newline, but keeps a "%" that has no two
    // hex digits after it. Lists split on spaces and commas, drop empty items and honour quotes
    // and backslash escapes; "'it''s'" gives the two items "it" and "s".
    const Case cases[] = {
        {T::kBoolean, "No", "false"},
        {T::kBoolean, "TRUE", "true"},
        {T::kBoolean, "y", "true"},
        {T::kBoolean, "0", "false"},
        {T::kBoolean, "1", "true"},
        {T::kBoolean, "2", "boolean.invalid", "Value '2' is not a valid boolean"},
        {T::kBoolean, "", "boolean.invalid", "Value '' is not a valid boolean"},
        {T::kInteger, "-2147483646", "-2147483646"},
        {T::kInteger, "+2147483647", "2147483647"},
        {T::kInteger, "-2147483647", "int.min_limit",
         "Signed integer '-2147483647' is below minimum (-2147483646)"},
        {T::kInteger, "2147483648", "int.max_limit",
         "Signed integer '2147483648' is above maximum (2147483647)"},
        {T::kInteger, "99999999999999999999", "int.max_limit",
         "Signed integer '99999999999999999999' is above maximum (2147483647)"},
        {T::kInteger, "12a", "integer.invalid", "Value '12a' is not a valid decimal number"},
        {T::kInteger, " 1", "integer.invalid", "Value ' 1' is not a valid decimal number"},
        {T::kUnsignedInteger, "4294967295", "4294967295"},
        {T::kUnsignedInteger, "4294967296", "uint.max_limit",
         "Unsigned integer '4294967296' is above maximum (4294967295)"},
        {T::kUnsignedInteger, "-1", "uint.negative", "Unsigned integer '-1' was negative"},
        {T::kUnsignedInteger, "ten", "uint.invalid", "Value 'ten' is not a valid unsigned integer"},
        {T::kUnsignedInteger64, "18446744073709551615", "18446744073709551615"},
        {T::kUnsignedInteger64, "18446744073709551616", "uint.invalid",
         "Value '18446744073709551616' is not a valid unsigned integer"},
        {T::kUnsignedInteger64, "-1", "uint.invalid", "Value '-1' is not a valid unsigned integer"},
        {T::kFloat, "1.5", "1.500000"},
        {T::kFloat, "-2e3", "-2000.000000"},
        {T::kFloat, "nan", "integer.invalid", "Value 'nan' is not a valid decimal number"},
        {T::kString, "  web  ", "web"},
        {T::kString, "\tweb\r", "web"},
        {T::kString, "a\nb", "string.invalid_char",
         "String property contains invalid newline character ('\\n')"},
        {T::kPassword, " secret ", "secret"},
        {T::kPassword, "a\nb", "string.invalid_char",
         "Password contains invalid newline character ('\\n')"},
        {T::kReference, "pool1", "pool1"},
        {T::kReference, "a\nb", "string.invalid_char",
         "Reference contains invalid newline character ('\\n')"},
        {T::kFreeformString, "line%201&line2%26x", "line 1\nline2&x"},
        {T::kFreeformString, "100%", "100%"},
        {T::kList, " a \"b c\" 'd,e' f\\ g,,h ", "[a|b c|d,e|f g|h]"},
        {T::kList, "x\\ny 'it''s'", "[x\ny|it|s]"},
        {T::kList, "", "[]"},
        {T::kList, "\"", "list.invalid", "Value '\"' is not a valid list"},
        {T::kSet, "b a c", "{a|b|c}"},
        {T::kSet, "a b a", "set.duplicates",
         "The supplied set contains the value 'a' more than once."},
        {T::kDate, "x", "date.invalid", "Value 'x' is not a valid date"},
    };
    // A fresh error store per case keeps one case's errors from leaking into the next.
    for (const Case& c : cases) {
        RestErrorInfoStore errors;
        auto value = Parse(c.type, c.text, errors);
        std::string where =
            std::string(ResourceProperty::TypeToString(c.type)) + " '" + std::string(c.text) + "'";
        // A case with no error text expects success: the value must exist, keep the requested type
        // and leave the error store empty.
        if (c.error_text.empty()) {
            ASSERT_TRUE(value) << where << ": " << errors.DumpToString();
            EXPECT_EQ(value->GetType(), c.type) << where;
            EXPECT_EQ(Show(*value), c.want) << where;
            EXPECT_TRUE(errors.Empty()) << where;
        } else {
            // On failure Create returns null and records an error under the full property name.
            // GetErrorID returns 0 when such an entry exists.
            EXPECT_FALSE(value) << where;
            std::string id, text;
            ASSERT_EQ(errors.GetErrorID("basic/value", id), 0) << where;
            errors.GetErrorText("basic/value", text);
            EXPECT_EQ(id, c.want) << where;
            EXPECT_EQ(text, c.error_text) << where;
        }
    }
}

// Native integers meet the same bounds as file text: -2147483648 lies below the -2147483646
// minimum. A negative value for an unsigned property records the same "was negative" text as
// parsed input.
TEST(PropertyValueTest, NativeValuesAreRangeChecked) {
    RestErrorInfoStore errors;
    EXPECT_TRUE(IntProperty::Create(kName, int64_t{-2147483646}, errors));
    EXPECT_FALSE(IntProperty::Create(kName, int64_t{-2147483648LL}, errors));
    EXPECT_FALSE(UIntProperty::Create(kName, int64_t{-5}, errors));
    std::string text;
    errors.GetErrorText("basic/value", text);
    EXPECT_EQ(text, "Unsigned integer '-5' was negative");
    // A decoded freeform value keeps its ampersands; only file text maps "&".
    auto ff = FreeformStringProperty::CreateValue(kName, "a&b", errors);
    EXPECT_EQ(ff->GetValue(), "a&b");
}

// With a null second argument, EncodeProperty writes the bare value text. Booleans become yes/no.
// Floats get six decimals unless that would lose the value. Freeform text percent-encodes "&",
// space and "~" and turns a newline into "&". List items holding a space or comma are quoted, and
// quotes, newlines and "$" are backslash-escaped.
TEST(PropertyValueTest, EncodesForTheFile) {
    PropertyName n("basic", "v");
    struct Case {
        std::unique_ptr<ResourceProperty> value;
        std::string_view want;
    };
    Case cases[] = {
        {std::make_unique<BooleanProperty>(n, true), "yes"},
        {std::make_unique<BooleanProperty>(n, false), "no"},
        {std::make_unique<IntProperty>(n, -42), "-42"},
        {std::make_unique<UIntProperty>(n, 4294967295), "4294967295"},
        {std::make_unique<UInt64Property>(n, UINT64_MAX), "18446744073709551615"},
        {std::make_unique<FloatProperty>(n, 2.0), "2.000000"},
        {std::make_unique<FloatProperty>(n, -0.5), "-0.500000"},
        // "%f" would store 0.000000: the value is kept exact instead.
        {std::make_unique<FloatProperty>(n, 1e-7), "1e-07"},
        {std::make_unique<FloatProperty>(n, 1.23456789), "1.23456789"},
        {std::make_unique<StringProperty>(n, "a b&c"), "a b&c"},
        {std::make_unique<PasswordProperty>(n, "s3cret"), "s3cret"},
        {std::make_unique<FreeformStringProperty>(n, "a&b\nc"), "a%26b&c"},
        {std::make_unique<FreeformStringProperty>(n, "x ~y"), "x%20%7Ey"},
        {std::make_unique<ListProperty>(n, std::vector<std::string>{"a", "b c", "d,e"}),
         "a \"b c\" \"d,e\""},
        {std::make_unique<ListProperty>(n, std::vector<std::string>{"*.example.com", "it's"}),
         "*.example.com it\\'s"},
        {std::make_unique<ListProperty>(n, std::vector<std::string>{"two\nlines", "$x"}),
         "two\\nlines \\$x"},
        {std::make_unique<SetProperty>(n, std::set<std::string>{"zeta", "alpha"}), "alpha zeta"},
        {std::make_unique<EnumProperty>(n, "unknown_id"), "unknown_id"},
    };
    for (const Case& c : cases) {
        std::string out;
        ConfigFileEncoder::EncodeProperty(*c.value, nullptr, out);
        EXPECT_EQ(out, c.want) << c.value->DumpToString();
    }
}

// Each sample holds characters that need escaping, or a float that six decimals would round. The
// encoded text must stay on one line and read back, through the same Create path as file text, to
// an equal value.
TEST(PropertyValueTest, FileTextReadsBackTheSameValue) {
    RestErrorInfoStore errors;
    const std::vector<std::unique_ptr<ResourceProperty>> values = [] {
        std::vector<std::unique_ptr<ResourceProperty>> v;
        v.push_back(std::make_unique<FreeformStringProperty>(kName, "first line\nsecond & last"));
        v.push_back(std::make_unique<ListProperty>(
            kName, std::vector<std::string>{"x", "two words", "a,b", "q\"uote", "back\\slash",
                                            "tab\there", "new\nline", "*"}));
        v.push_back(std::make_unique<FloatProperty>(kName, 0.1));
        v.push_back(std::make_unique<FloatProperty>(kName, 123456.000001));
        return v;
    }();
    for (const auto& value : values) {
        std::string text;
        ConfigFileEncoder::EncodeProperty(*value, nullptr, text);
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        auto back = Parse(value->GetType(), text, errors);
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(*back == *value) << text << " -> " << back->DumpToString();
    }
}

// Some kinds compare equal across types: int with unsigned int, and string with enum. Int with
// 64-bit unsigned, string with const string, and list with set never do. NaN is unequal to itself,
// and list equality depends on item order while set equality does not.
TEST(PropertyValueTest, Comparison) {
    PropertyName n("basic", "v");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::unique_ptr<ResourceProperty> a, b;
        bool equal;
    };
    Case cases[] = {
        {std::make_unique<IntProperty>(n, 5), std::make_unique<UIntProperty>(n, 5), true},
        {std::make_unique<IntProperty>(n, 5), std::make_unique<UInt64Property>(n, 5), false},
        {std::make_unique<FloatProperty>(n, nan), std::make_unique<FloatProperty>(n, nan), false},
        {std::make_unique<StringProperty>(n, "a"), std::make_unique<EnumProperty>(n, "a"), true},
        {std::make_unique<StringProperty>(n, "a"), std::make_unique<ConstStringProperty>(n, "a"),
         false},
        {std::make_unique<ListProperty>(n, std::vector<std::string>{"a", "b"}),
         std::make_unique<ListProperty>(n, std::vector<std::string>{"b", "a"}), false},
        {std::make_unique<SetProperty>(n, std::set<std::string>{"a", "b"}),
         std::make_unique<SetProperty>(n, std::set<std::string>{"b", "a"}), true},
        {std::make_unique<ListProperty>(n, std::vector<std::string>{"a"}),
         std::make_unique<SetProperty>(n, std::set<std::string>{"a"}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*c.a == *c.b, c.equal) << c.a->DumpToString() << " vs " << c.b->DumpToString();
        // Each pair is checked both ways so that the result cannot depend on which operand is the
        // receiver.
        EXPECT_EQ(*c.b == *c.a, c.equal);
    }
    // Ordering also works across int and unsigned. Strings order by byte value, so "B" precedes
    // "a".
    EXPECT_TRUE(IntProperty(n, -3) < UIntProperty(n, 2));
    EXPECT_TRUE(StringProperty(n, "B") < StringProperty(n, "a"));  // byte order
    EXPECT_TRUE(BooleanProperty(n, false) < BooleanProperty(n, true));
}

// Comparing incompatible kinds, ordering lists, and encoding a date or a placeholder all end the
// process with exit code 1 and the quoted message.
TEST(PropertyValueDeathTest, OrderingOrWritingKindsThatCannot) {
    PropertyName n("basic", "v");
    EXPECT_EXIT((void)(IntProperty(n, 1) < StringProperty(n, "1")), ::testing::ExitedWithCode(1),
                "ResourceProperty subtype PropInt cannot be compared with String");
    EXPECT_EXIT((void)(ListProperty(n, {}) < ListProperty(n, {})), ::testing::ExitedWithCode(1),
                "ResourceProperty subtype List<String> cannot be ordered.");
    std::string out;
    EXPECT_EXIT(ConfigFileEncoder::EncodeProperty(DateProperty(n, 5), nullptr, out),
                ::testing::ExitedWithCode(1), "Date type not implemented");
    EXPECT_EXIT(ConfigFileEncoder::EncodeProperty(PlaceholderProperty(n), nullptr, out),
                ::testing::ExitedWithCode(1), "This type cannot be written to disk");
}

// DumpToString and DiffEncoder show only whether a password is set, never its text.
TEST(PropertyValueTest, DumpNeverShowsPasswords) {
    PropertyName n("basic", "v");
    EXPECT_EQ(PasswordProperty(n, "hunter2").DumpToString(), "<Password Set>");
    EXPECT_EQ(PasswordProperty(n, "").DumpToString(), "<Password Empty>");
    std::string diff;
    DiffEncoder::EncodeProperty(PasswordProperty(n, "hunter2"), nullptr, diff);
    EXPECT_EQ(diff, "<Password Set>");
    // A copy is independent and keeps the name.
    PasswordProperty original(n, "x");
    // Changing the original after Copy must leave the copy's value unchanged while the name
    // carries over.
    auto copy = original.Copy();
    original.SetValue("y");
    EXPECT_EQ(static_cast<PasswordProperty&>(*copy).GetValue(), "x");
    EXPECT_EQ(copy->GetName(), n);
}

// Enum values cast from integers outside the known enumerators give "Unknown".
TEST(PropertyValueTest, TypeAndDataTypeTexts) {
    EXPECT_EQ(ResourceProperty::TypeToString(PropertyType::kUnsignedInteger64),
              "unsigned integer64");
    EXPECT_EQ(ResourceProperty::TypeToString(PropertyType::kEnum2), "enum");
    EXPECT_EQ(ResourceProperty::TypeToString(PropertyType::kPlaceholder), "placeholder");
    EXPECT_EQ(ResourceProperty::TypeToString(static_cast<PropertyType>(0)), "Unknown");
    EXPECT_EQ(ResourceProperty::TypeToString(static_cast<PropertyType>(18)), "Unknown");
    EXPECT_EQ(ResourceProperty::DataTypeToString(PropertyDataType::kSetString), "Set<String>");
    EXPECT_EQ(ResourceProperty::DataTypeToString(static_cast<PropertyDataType>(12)), "Unknown");
}

// Builds one table row. An empty node leaves the node field out, so the key sort must handle a row
// that lacks its key.
std::unique_ptr<TableEntry> Row(std::string_view node, int64_t weight) {
    auto row = std::make_unique<TableEntry>();
    if (!node.empty())
        row->AddField("node", std::make_unique<StringProperty>(
                                  PropertyName("basic", "nodes", "node"), std::string(node)));
    row->AddField("weight",
                  std::make_unique<IntProperty>(PropertyName("basic", "nodes", "weight"), weight));
    return row;
}

// Renders each row as node:weight, with "-" for a missing node, so the assertions see both the key
// order and which duplicate came first.
std::string RowOrder(const TableProperty& t) {
    std::string out;
    for (const auto& row : t.GetRows()) {
        const ResourceProperty* node = row->GetField("node");
        out += (node ? node->DumpToString() : std::string("-")) + ":" +
               row->GetField("weight")->DumpToString() + " ";
    }
    return out;
}

TEST(PropertyValueTest, TablesOrderByPrimaryKeyStably) {
    TableProperty table(PropertyName("basic", "nodes"));
    table.AddRow(Row("10.0.0.2:80", 1));
    table.AddRow(Row("10.0.0.1:80", 2));
    table.AddRow(Row("", 3));
    table.AddRow(Row("10.0.0.10:80", 4));
    table.AddRow(Row("10.0.0.1:80", 5));
    // The copy is taken before sorting and so holds the insertion order.
    TableProperty copy(table);
    EXPECT_TRUE(copy == table);
    table.EnsureOrdered("node");
    // Byte order (":" sorts after "0"); equal keys keep their order.
    EXPECT_EQ(RowOrder(table), "-:3 10.0.0.10:80:4 10.0.0.1:80:2 10.0.0.1:80:5 10.0.0.2:80:1 ");
    // Rows compare in order, so the unsorted copy now differs.
    EXPECT_FALSE(copy == table);
    // FindRow finds a row by the text of its key field, wherever the row now sits.
    EXPECT_EQ(table.FindRow("node", "10.0.0.10:80")->GetField("weight")->DumpToString(), "4");

    TableEntry row = *Row("a", 1);
    // RemoveField reports whether the field existed, so a second removal of the same name returns
    // false.
    EXPECT_TRUE(row.RemoveField("weight"));
    EXPECT_FALSE(row.RemoveField("weight"));
    EXPECT_EQ(row.GetSortedFields().size(), 1u);
}

}  // namespace
}  // namespace vorn
