/*
 * Checks property metadata and the config metadata that holds it. Covered are defaults and
 * IsDefault, enumerations that map stored forms to identifiers, misuse that exits the process,
 * tables flattened to storage keys and read back, lookups and section order, asynchronous Validate
 * and schema data kept on records. ModeEnum, DHEnum and NodesTable build fresh fixtures for each
 * test, and PropertyValidateTest drives Validate through a Queue to a Verdict callback.
 */
#include "resource/property_metadata.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/resource.h"
#include "resource/resource_property_encoder.h"

namespace vorn {
namespace {

const PropertyName kCount("basic", "count");
const PropertyName kRatio("basic", "ratio");
const PropertyName kMode("basic", "mode");
const PropertyName kDH("admin", "dh");
const PropertyName kNodes("basic", "nodes");
const PropertyName kNodesNode("basic", "nodes", "node");
const PropertyName kNodesWeight("basic", "nodes", "weight");
const PropertyName kNodesState("basic", "nodes", "state");

// "fast" is stored on disk as "quick", while "safe" is stored as itself and is the default.
std::unique_ptr<PropertyMetadataEnum> ModeEnum() {
    auto e = std::make_unique<PropertyMetadataEnum>(&kMode, "mode", "How.");
    e->AddValue(
        std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("fast", "Fast.", "quick"),
        false);
    e->AddValue(
        std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("safe", "Safe.", "safe"),
        true);
    return e;
}

std::unique_ptr<PropertyMetadataEnum> DHEnum() {
    // Integer storage: disk holds 1024 or 2048, and values are read as "dh_1024" or "dh_2048";
    // dh_2048 is the default.
    auto e = std::make_unique<PropertyMetadataEnum>(&kDH, "admin!dh", "Key length.",
                                                    PropertyDataType::kPropInt);
    e->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>("dh_1024", "", 1024),
                false);
    e->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>("dh_2048", "", 2048),
                true);
    return e;
}

// A table keyed by "node" whose fields are stored as nodes!<node>!weight and
// nodes!<node>!state.
std::unique_ptr<PropertyMetadataTable> NodesTable() {
    // Weight is unsigned, defaults to 1 and must lie in 1..100. State defaults to "active", which
    // the encoder writes when a row leaves it out.
    auto t = std::make_unique<PropertyMetadataTable>(&kNodes, "nodes", "Nodes.", "node");
    t->AddField(std::make_unique<PropertyMetadataString>(&kNodesNode, "", "Node.",
                                                         PropertyType::kString, std::string()));
    t->AddField(std::make_unique<PropertyMetadataInt>(&kNodesWeight, "nodes!{primary}!weight",
                                                      "Weight.", PropertyType::kUnsignedInteger, 1,
                                                      1, 100));
    t->AddField(std::make_unique<PropertyMetadataString>(&kNodesState, "nodes!{primary}!state",
                                                         "State.", PropertyType::kString,
                                                         std::string("active")));
    return t;
}

TEST(PropertyMetadataTest, DefaultsAndIsDefault) {
    RestErrorInfoStore errors;
    PropertyMetadataInt count(&kCount, "count", "How many.", PropertyType::kUnsignedInteger, 7, 0,
                              10);
    // IsDefault takes a pointer, so a heap copy of the temporary is passed.
    EXPECT_TRUE(count.IsDefault(UIntProperty(kCount, 7).Copy().get()));
    EXPECT_FALSE(count.IsDefault(UIntProperty(kCount, 8).Copy().get()));
    // Same value, other type: not the default.
    EXPECT_FALSE(count.IsDefault(IntProperty(kCount, 7).Copy().get()));
    EXPECT_FALSE(count.IsDefault(nullptr));
    EXPECT_EQ(count.CreateDefault(errors)->GetType(), PropertyType::kUnsignedInteger);

    PropertyMetadataFloat ratio(&kRatio, "ratio", "Ratio.", PropertyType::kFloat, 0.5, 0, 1);
    EXPECT_TRUE(ratio.IsDefault(FloatProperty(kRatio, 0.5).Copy().get()));
    // NaN never compares equal, so it never counts as the default of 0.5.
    FloatProperty nan(kRatio, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(ratio.IsDefault(&nan));

    PropertyMetadataInt no_default(&kCount, "count", "x", PropertyType::kInteger, std::nullopt, 0,
                                   0);
    EXPECT_FALSE(no_default.HasDefault());
    // With no default, CreateDefault returns null, and even 0 is not treated as the default.
    EXPECT_FALSE(no_default.CreateDefault(errors));
    EXPECT_FALSE(no_default.IsDefault(IntProperty(kCount, 0).Copy().get()));

    PropertyMetadataString freeform(&kCount, "count", "x", PropertyType::kFreeformString,
                                    std::string("a&b"));
    auto def = freeform.CreateDefault(errors);
    EXPECT_EQ(def->DumpToString(), "a&b");  // defaults are values, not file text
    // Create decodes file text, turning "&" into a line break, while the default "a&b" stays as
    // written.
    EXPECT_EQ(freeform.Create("a&b", errors)->DumpToString(), "a\nb");

    auto table = NodesTable();
    TableProperty empty(kNodes);
    // An empty table counts as default; adding even a blank row makes it non-default.
    EXPECT_TRUE(table->IsDefault(&empty));
    EXPECT_TRUE(table->HasDefault());
    auto with_row = table->CreateDefault(errors);
    static_cast<TableProperty&>(*with_row).AddRow(std::make_unique<TableEntry>());
    EXPECT_FALSE(table->IsDefault(with_row.get()));
}

TEST(PropertyMetadataTest, EnumerationsReadStoredForms) {
    auto mode = ModeEnum();
    auto dh = DHEnum();
    // Identifiers are quoted with single quotes and joined by ", ".
    EXPECT_EQ(mode->GetValuesText(), "'fast', 'safe'");
    EXPECT_EQ(mode->GetDefaultValue()->GetID(), "safe");
    struct Case {
        const PropertyMetadataEnum* meta;
        std::string_view text;
        std::string_view want;  // identifier, or error text
    };
    // "fast" fails for mode because disk holds "quick". "+1024" parses as 1024, and "big" fails
    // with an extra note that an integer was expected.
    const Case cases[] = {
        {mode.get(), "quick", "fast"},
        {mode.get(), "safe", "safe"},
        {mode.get(), "fast", "Value on disk 'fast' is not an allowed enumeration value"},
        {dh.get(), "2048", "dh_2048"},
        {dh.get(), "+1024", "dh_1024"},
        {dh.get(), "1536", "Value on disk '1536' is not an allowed enumeration value"},
        {dh.get(), "big",
         "Value on disk 'big' is not an allowed enumeration value (expected integer)"},
    };
    for (const Case& c : cases) {
        // A fresh store for each case keeps earlier failures out of later checks.
        RestErrorInfoStore errors;
        auto value = c.meta->Create(c.text, errors);
        if (value) {
            EXPECT_EQ(value->GetType(), PropertyType::kEnum);
            EXPECT_EQ(value->DumpToString(), c.want) << c.text;
        } else {
            std::string id, text;
            // Errors are keyed by the full property name, such as "basic/mode" or "admin/dh".
            errors.GetErrorID(c.meta->GetName().Name(), id);
            errors.GetErrorText(c.meta->GetName().Name(), text);
            EXPECT_EQ(id, "enum.invalid_storage") << c.text;
            EXPECT_EQ(text, c.want) << c.text;
        }
    }
    // Writing maps the identifier back to the stored form.
    std::string out;
    // Encoding maps identifiers back to stored forms: fast becomes "quick", and dh_1024 becomes
    // "1024".
    ConfigFileEncoder::EncodeProperty(EnumProperty(kMode, "fast"), mode.get(), out);
    EXPECT_EQ(out, "quick");
    out.clear();
    ConfigFileEncoder::EncodeProperty(EnumProperty(kDH, "dh_1024"), dh.get(), out);
    EXPECT_EQ(out, "1024");
}

// Each misuse exits with code 1 and a message: a second default on top of "safe", an integer value
// on a string-stored enumeration, and a table created from one piece of text.
TEST(PropertyMetadataDeathTest, EnumerationMisuseIsFatal) {
    EXPECT_EXIT(
        {
            auto mode = ModeEnum();
            mode->AddValue(
                std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("x", "", "x"), true);
        },
        ::testing::ExitedWithCode(1), "more than one default");
    EXPECT_EXIT(
        {
            auto mode = ModeEnum();
            mode->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>("x", "", 1),
                           false);
        },
        ::testing::ExitedWithCode(1), "wrong storage kind");
    EXPECT_EXIT(
        {
            RestErrorInfoStore errors;
            NodesTable()->Create("anything", errors);
        },
        ::testing::ExitedWithCode(1),
        "This method should not be used for Tables being parsed from disk!");
}

TEST(PropertyMetadataTest, TablesGoThroughStorageKeysAndBack) {
    auto meta = NodesTable();
    std::string field, primary;
    // The key splits as nodes!<primary>!weight, and the colon and dots in the primary come back
    // intact.
    EXPECT_TRUE(meta->MatchStorageKey("nodes!10.0.0.1:80!weight", field, primary));
    EXPECT_EQ(field, "weight");
    EXPECT_EQ(primary, "10.0.0.1:80");
    // An empty primary is rejected, and so is a key whose prefix is not the table's.
    EXPECT_FALSE(meta->MatchStorageKey("nodes!!weight", field, primary));  // empty key
    EXPECT_FALSE(meta->MatchStorageKey("other!x!weight", field, primary));

    // Primary keys with blanks, "!", "/" and "%" survive the trip.
    TableProperty table(kNodes);
    // The first primary holds a blank, "!" and "/". On encoding only the blank becomes %20, yet
    // reading back still recovers the original text.
    for (std::string_view node : {"web two!/x", "10.0.0.1:80", "50%"}) {
        auto row = std::make_unique<TableEntry>();
        row->AddField("node", std::make_unique<StringProperty>(kNodesNode, std::string(node)));
        row->AddField("weight", std::make_unique<UIntProperty>(kNodesWeight, 5));
        // "state" is left out: the writer fills in its default.
        table.AddRow(std::move(row));
    }
    std::vector<std::pair<std::string, std::string>> entries;
    ConfigFileEncoder::EncodeTable(table, *meta, entries);
    std::map<std::string, std::string, std::less<>> file(entries.begin(), entries.end());
    // Three rows with two stored fields each give six keys; the primary "node" has no key of its
    // own.
    EXPECT_EQ(file.size(), 6u);
    EXPECT_EQ(file["nodes!web%20two!/x!weight"], "5");
    EXPECT_EQ(file["nodes!10.0.0.1:80!state"], "active");
    // A key that matches no table template is ignored when reading back.
    file["unrelated"] = "x";

    RestErrorInfoStore errors;
    auto back = meta->CreateFromStorage(file, errors);
    ASSERT_TRUE(back);
    EXPECT_TRUE(errors.Empty()) << errors.DumpToString();
    // Rows come back ordered by primary text, not in the order they were added.
    ASSERT_EQ(back->GetRows().size(), 3u);
    EXPECT_EQ(back->GetRows()[0]->GetField("node")->DumpToString(), "10.0.0.1:80");
    EXPECT_EQ(back->GetRows()[1]->GetField("node")->DumpToString(), "50%");
    EXPECT_EQ(back->GetRows()[2]->GetField("node")->DumpToString(), "web two!/x");
    EXPECT_EQ(back->GetRows()[2]->GetField("state")->DumpToString(), "active");

    // A field that does not parse is reported and left out of its row.
    file["nodes!bad!weight"] = "heavy";
    auto partial = meta->CreateFromStorage(file, errors);
    EXPECT_TRUE(errors.HasErrorFor("basic/nodes/weight"));
    EXPECT_EQ(partial->GetRows().size(), 4u);
}

TEST(ConfigMetadataTest, LookupsAndSectionOrder) {
    // The metadata stores pointers to these names, so the array must outlive meta; static
    // guarantees that.
    static const PropertyName names[] = {
        {"zeta", "a"}, {"basic", "z"}, {"admin", "b"}, {"basic", "a"}, {"admin", "a"}};
    ConfigMetadata meta;
    for (const PropertyName& n : names)
        meta.AddProperty(std::make_unique<PropertyMetadataBoolean>(
            &n, std::string(n.Section()) + "!" + std::string(n.Key()), "x", false));
    meta.AddProperty(NodesTable());
    meta.GeneratePropertySections();
    std::string order;
    for (const PropertyName* n : meta.GetSortedNamesBySection()) order += n->Name() + " ";
    // Sections come out basic, admin, zeta, and keys are sorted within each section. The table
    // counts as one name in "basic".
    EXPECT_EQ(order, "basic/a basic/nodes basic/z admin/a admin/b zeta/a ");

    EXPECT_EQ(meta.GetPropertyByStorage("admin!b")->GetName(), PropertyName("admin", "b"));
    // A table has no storage key of its own, so only its field templates can match.
    EXPECT_EQ(meta.GetPropertyByStorage("nodes"), nullptr);  // tables are matched by template
    EXPECT_EQ(meta.GetProperty(kNodesWeight)->GetStorageKey(), "nodes!{primary}!weight");
    EXPECT_EQ(meta.GetProperty(PropertyName("basic", "nodes", "nope")), nullptr);
    // A three-part name finds a field only when the middle part is a table.
    EXPECT_EQ(meta.GetProperty(PropertyName("basic", "a", "x")), nullptr);  // not a table
    std::string field, primary;
    EXPECT_EQ(meta.GetTableByStorage("nodes!n1!state", field, primary)->GetName(), kNodes);
    EXPECT_EQ(meta.GetTableByStorage("basic!a", field, primary), nullptr);
}

// Two properties sharing one storage key end the process with code 1, and the message names the
// key.
TEST(ConfigMetadataDeathTest, DuplicateStorageKeysAreFatal) {
    EXPECT_EXIT(
        {
            ConfigMetadata meta;
            meta.AddProperty(std::make_unique<PropertyMetadataBoolean>(&kCount, "k", "x", false));
            meta.AddProperty(std::make_unique<PropertyMetadataBoolean>(&kRatio, "k", "x", false));
        },
        ::testing::ExitedWithCode(1), "storage key twice: k");
}

// Counts how often the future completes and keeps the last verdict it received.
struct Verdict : FutureCallback<bool> {
    int calls = 0;
    bool value = false;
    void FutureComplete(const Future<bool>&, int, const bool& v) override {
        ++calls;
        value = v;
    }
};

class PropertyValidateTest : public ::testing::Test {
  protected:
    // Runs Validate to its verdict.
    bool Run(const PropertyMetadata& meta, const ResourceProperty& value,
             RestErrorInfoStore& errors) {
        Resource owner("owner", nullptr, Resource::Plain, Resource::FileConfig, Resource::Read);
        Verdict verdict;
        // Validate returns a future that only completes while the queue runs, so Process must come
        // before reading the verdict; calls == 1 shows the callback fired exactly once.
        meta.Validate(value, owner, errors, queue_)->RegisterAndStart(queue_, &verdict);
        queue_.Process();
        EXPECT_EQ(verdict.calls, 1);
        return verdict.value;
    }

    Queue queue_;
};

TEST_F(PropertyValidateTest, TypeMismatchFailsTheProperty) {
    PropertyMetadataInt count(&kCount, "count", "x", PropertyType::kUnsignedInteger, 0, 0, 0);
    RestErrorInfoStore errors;
    EXPECT_TRUE(Run(count, UIntProperty(kCount, 3), errors));
    EXPECT_TRUE(errors.Empty());
    // A string holding "3" fails an unsigned property, and the error names both the expected and
    // the actual type.
    EXPECT_FALSE(Run(count, StringProperty(kCount, "3"), errors));
    std::string id, text;
    errors.GetErrorID("basic/count", id);
    errors.GetErrorText("basic/count", text);
    EXPECT_EQ(id, "validator.invalid_type");
    EXPECT_EQ(text, "Value has the wrong type, expected 'unsigned integer', got 'string'.");
}

TEST(PropertyMetadataTest, RecordsCarrySchemaData) {
    PropertyMetadataListSet hosts(&kCount, "hosts", "x", PropertyType::kSet,
                                  PropertyType::kReference, std::vector<std::string>{"b", "a"});
    RestErrorInfoStore errors;
    auto def = hosts.CreateDefault(errors);
    ASSERT_EQ(def->GetType(), PropertyType::kSet);
    EXPECT_EQ(static_cast<SetProperty&>(*def).GetSubType(), PropertyType::kReference);
    // Create without text yields an empty set, which dumps as "".
    EXPECT_EQ(hosts.Create(errors)->DumpToString(), "");
    hosts.SetDynamicDataItem("references", "pools");
    std::string out;
    EXPECT_EQ(hosts.GetDynamicDataItem("references", out), 0);
    EXPECT_EQ(out, "pools");
    // A missing item returns -1 and leaves no match.
    EXPECT_EQ(hosts.GetDynamicDataItem("nope", out), -1);
    // Each spec holds a validator name, its argument pairs and nested child specs.
    hosts.AddValidatorSpec({"EachValidator", {{"min", "1"}}, {{"StrIsHostnameValidator", {}, {}}}});
    ASSERT_EQ(hosts.GetValidatorSpecs().size(), 1u);
    EXPECT_EQ(hosts.GetValidatorSpecs()[0].children[0].name, "StrIsHostnameValidator");
    hosts.SetFlag(PropertyMetadata::kFlag3, true);
    EXPECT_TRUE(hosts.GetFlag(PropertyMetadata::kFlag3));
    // Setting kFlag3 does not make the property expert; each flag is read on its own.
    EXPECT_FALSE(hosts.IsExpert());

    PropertyMetadataPlaceholder ph(&kRatio, "", "x", PropertyType::kUnsignedInteger);
    EXPECT_EQ(ph.GetPlaceholderType(), PropertyType::kUnsignedInteger);
    // A placeholder yields a placeholder value whatever the text, and it has no default.
    EXPECT_EQ(ph.Create("whatever", errors)->GetType(), PropertyType::kPlaceholder);
    EXPECT_FALSE(ph.CreateDefault(errors));
}

}  // namespace
}  // namespace vorn
