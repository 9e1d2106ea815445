// Tables: shape checks on the primary key, then every cell judged by its
// field's metadata, failing cells gathered into one RestTableError.
#include "resource/table_validator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "validation_outcome.h"

namespace vorn {
namespace {

// Names of the table property and its three fields. The table is "rules" in section "basic", and
// each field name adds a third part.
const PropertyName kRules("basic", "rules");
const PropertyName kRulesName("basic", "rules", "name");
const PropertyName kRulesPort("basic", "rules", "port");
const PropertyName kRulesHost("basic", "rules", "host");

using test::Catch;
using test::Outcome;

// One row: the primary key (absent when null) and extra fields.
struct Row {
    // A null key makes Make leave the "name" field out of the row entirely; this is how the
    // missing-key case is built.
    std::unique_ptr<ResourceProperty> key;
    // The extra cells, in insertion order. The field name is given apart from the value's own
    // PropertyName, so a cell can be stored under a field it does not belong to, as the "bogus"
    // field and the string-valued "port" cells below do.
    std::vector<std::pair<std::string, std::unique_ptr<ResourceProperty>>> fields;
};

class TableValidatorTest : public ::testing::Test {
  protected:
    // The table has three fields. name is a plain string and is the primary key given to table_.
    // port is an unsigned integer whose bounds, 1 and 65535, appear in the out-of-range message
    // below. host is a string checked by StrIsIPValidator.
    void SetUp() override {
        table_.AddField(std::make_unique<PropertyMetadataString>(&kRulesName, "", "",
                                                                 PropertyType::kString, ""));
        table_.AddField(std::make_unique<PropertyMetadataInt>(
            &kRulesPort, "rules!{primary}!port", "", PropertyType::kUnsignedInteger, 80, 1, 65535));
        auto host = std::make_unique<PropertyMetadataString>(&kRulesHost, "rules!{primary}!host",
                                                             "", PropertyType::kString, "");
        host->AddValidatorSpec({"StrIsIPValidator", {}, {}});
        table_.AddField(std::move(host));
    }

    static std::unique_ptr<ResourceProperty> Name(std::string text) {
        return std::make_unique<StringProperty>(kRulesName, std::move(text));
    }
    static std::unique_ptr<ResourceProperty> Port(int64_t port) {
        return std::make_unique<UIntProperty>(kRulesPort, port);
    }
    static std::unique_ptr<ResourceProperty> Host(std::string text) {
        return std::make_unique<StringProperty>(kRulesHost, std::move(text));
    }

    // Builds one table row per Row, in the given order. The key is added first as field "name"
    // when present, then the extra cells. The rows' values are moved out and consumed.
    TableProperty Make(std::vector<Row> rows) {
        TableProperty table(kRules);
        for (Row& r : rows) {
            auto entry = std::make_unique<TableEntry>();
            if (r.key) entry->AddField("name", std::move(r.key));
            for (auto& [field, value] : r.fields) entry->AddField(field, std::move(value));
            table.AddRow(std::move(entry));
        }
        return table;
    }

    // Starts the table's validation future with Catch recording into out, then pumps the queue at
    // most 50 times until Catch marks it done. The callback sits in an inner scope so it is
    // destroyed before out is returned. The EXPECT afterwards reports a validation that never
    // finished.
    Outcome Run(const TableProperty& value, RestErrorInfoStore& errors) {
        Outcome out;
        {
            Catch callback(&out);
            table_.Validate(value, owner_, errors, queue_)->RegisterAndStart(queue_, &callback);
            for (int i = 0; i < 50 && !out.done; ++i) queue_.Process();
        }
        EXPECT_TRUE(out.done);
        return out;
    }

    Queue queue_;
    Resource owner_{"owner", nullptr, Resource::Plain, Resource::FileConfig, Resource::Read};
    // The last argument names "name" as the primary key field that the shape checks inspect.
    PropertyMetadataTable table_{&kRules, "rules", "", "name"};
};

// Each shape fault must produce exactly one plain error on "basic/rules" with its own id and text.
// The port 0 added to the first row is below the range, yet no cell error may appear beside the
// shape error.
TEST_F(TableValidatorTest, MalformedTablesAreRefusedWhole) {
    struct Case {
        std::string what;
        std::vector<Row> rows;
        std::string id, text;
    };
    std::vector<Case> cases;
    {
        Case c{
            "missing key", {}, "table.missingprimarykey", "Value must be defined for field 'name'"};
        c.rows.push_back(Row{Name("a"), {}});
        c.rows.push_back(Row{nullptr, {}});
        cases.push_back(std::move(c));
    }
    {
        Case c{
            "wrong type", {}, "table.primarykeywrongtype", "Field 'name' must be of type string"};
        c.rows.push_back(Row{Port(3), {}});
        cases.push_back(std::move(c));
    }
    {
        Case c{"empty key", {}, "table.primarykeyempty", "Field 'name' must not be empty"};
        c.rows.push_back(Row{Name(""), {}});
        cases.push_back(std::move(c));
    }
    {
        Case c{"duplicates",
               {},
               "table.duplicateprimarykey",
               "Value for field 'name' must be unique for each entry in 'rules', but the following "
               "duplicates were found: b, a"};
        // Keys b, a, b, a, b, c. b repeats first, at the third row, and a at the fourth, so the
        // message lists "b, a". b appears three times but is named once, and the unique c is not
        // named.
        for (const char* key : {"b", "a", "b", "a", "b", "c"}) c.rows.push_back(Row{Name(key), {}});
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A bad cell that must not be judged once the shape is wrong.
        c.rows.front().fields.emplace_back("port", Port(0));
        RestErrorInfoStore errors;
        EXPECT_FALSE(Run(Make(std::move(c.rows)), errors).valid);
        ASSERT_EQ(errors.Size(), 1u);
        const RestErrorInfo* info = errors.Get("basic/rules");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Kind(), RestErrorInfo::kPlain);
        EXPECT_EQ(info->id(), c.id);
        EXPECT_EQ(info->text(), c.text);
    }
}

// All failing cells go into one RestTableError on "basic/rules", one entry per cell. The row "api"
// is valid and contributes nothing.
TEST_F(TableValidatorTest, FailingCellsAreGatheredByRowAndField) {
    std::vector<Row> rows;
    rows.push_back(Row{Name("web"), {}});
    rows.back().fields.emplace_back("port", Port(70000));
    rows.back().fields.emplace_back("host", Host("nope"));
    rows.back().fields.emplace_back("bogus", Host("x"));
    rows.push_back(Row{Name("api"), {}});
    rows.back().fields.emplace_back("port", Port(443));
    rows.back().fields.emplace_back("host", Host("10.0.0.1"));
    rows.push_back(Row{Name("db"), {}});
    rows.back().fields.emplace_back("port", Host("5432"));  // a string where a number belongs
    RestErrorInfoStore errors;
    EXPECT_FALSE(Run(Make(std::move(rows)), errors).valid);
    ASSERT_EQ(errors.Size(), 1u);
    const RestErrorInfo* info = errors.Get("basic/rules");
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Kind(), RestErrorInfo::kTable);
    struct Want {
        std::string row, field, id, text;
    };
    // The expected order is by row key and then by field name: db before web, and bogus, host,
    // port within web. This is not the insertion order, and the comparison below is index by
    // index, so that order is required. The unknown-field message lists the three known fields
    // alphabetically.
    const Want want[] = {
        {"db", "port", "validator.invalid_type",
         "Value has the wrong type, expected 'unsigned integer', got 'string'."},
        {"web", "bogus", "table.unknownfield",
         "The field bogus is unknown. Should be  one of host, name, port"},
        {"web", "host", "ip_address.invalid",
         "The supplied value 'nope' is not a valid IP address"},
        {"web", "port", "num.out_of_range", "Value '70000' must be within 1-65535"},
    };
    // The downcast relies on the Kind() check above having confirmed kTable.
    const auto& got = static_cast<const RestTableError&>(*info).errors();
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].row_key, want[i].row);
        EXPECT_EQ(got[i].field, want[i].field);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].text, want[i].text);
    }
}

// A well-formed row with good cells passes, and so does a table with no rows at all. Both runs
// share one errors store, which must stay empty across them.
TEST_F(TableValidatorTest, AWellFormedTableOfGoodCellsPasses) {
    std::vector<Row> rows;
    rows.push_back(Row{Name("web"), {}});
    rows.back().fields.emplace_back("port", Port(8080));
    rows.back().fields.emplace_back("host", Host("::1"));
    RestErrorInfoStore errors;
    EXPECT_TRUE(Run(Make(std::move(rows)), errors).valid);
    EXPECT_TRUE(Run(Make({}), errors).valid);
    EXPECT_TRUE(errors.Empty()) << errors.DumpToString();
}

}  // namespace
}  // namespace vorn
