// Decoding request bodies into incoming resources and writing an object's
// properties document.
#include "resource/json_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/rest_error.h"
#include "resource/incoming_resource.h"
#include "resource/query_params.h"
#include "resource/resource.h"
#include "schema/resource_rate_shaping_class.h"

namespace vorn {
namespace {

// Names must outlive the schema records that point at them.
const PropertyName kEnabled("basic", "enabled");
const PropertyName kWeight("basic", "weight");
const PropertyName kHosts("basic", "hosts");
const PropertyName kTags("basic", "tags");
const PropertyName kSecret("basic", "secret");
const PropertyName kCount("basic", "count");
const PropertyName kRows("extra", "rows");
// Table columns carry a third name part, naming the column within rows.
const PropertyName kRowName("extra", "rows", "name");
const PropertyName kRowPort("extra", "rows", "port");
const PropertyName kRowHost("extra", "rows", "host");
const PropertyName kAlpha("alpha", "a");

// One property of each decoded kind, an expert key, a table and a section
// ("alpha") that sorts before "basic" by bytes.
const ConfigMetadata& TestSchema() {
    // AddRef takes a reference held by this static, keeping the schema alive for every test that
    // points at it.
    static ConfigMetadata* schema = [] {
        auto* m = new ConfigMetadata();
        m->AddRef();
        m->AddProperty(
            std::make_unique<PropertyMetadataBoolean>(&kEnabled, "enabled", "On.", true));
        // weight defaults to 1.0 within 0 to 10; count defaults to 0 within -5 to 5.
        m->AddProperty(std::make_unique<PropertyMetadataFloat>(
            &kWeight, "weight", "W.", PropertyType::kFloat, 1.0, 0.0, 10.0));
        m->AddProperty(std::make_unique<PropertyMetadataInt>(&kCount, "count", "C.",
                                                             PropertyType::kInteger, 0, -5, 5));
        // hosts is a list and tags a set: the round trip shows the list keeping its order and the
        // set sorting, and decoding refuses a repeated set value.
        m->AddProperty(std::make_unique<PropertyMetadataListSet>(
            &kHosts, "hosts", "H.", PropertyType::kList, PropertyType::kString,
            std::vector<std::string>{}));
        m->AddProperty(std::make_unique<PropertyMetadataListSet>(
            &kTags, "tags", "T.", PropertyType::kSet, PropertyType::kString,
            std::vector<std::string>{}));
        // A password marked expert, so output leaves it out unless a query selects it.
        auto secret = std::make_unique<PropertyMetadataString>(
            &kSecret, "secret", "S.", PropertyType::kPassword, std::string());
        secret->SetFlag(PropertyMetadata::kExpert, true);
        m->AddProperty(std::move(secret));
        m->AddProperty(std::make_unique<PropertyMetadataString>(&kAlpha, "a", "A.",
                                                                PropertyType::kString, "x"));
        // A table keyed by its name column; port defaults to 80 within 0 to 65535, while name and
        // host have no default.
        auto rows = std::make_unique<PropertyMetadataTable>(&kRows, "rows", "R.", "name");
        rows->AddField(std::make_unique<PropertyMetadataString>(
            &kRowName, "rows!{primary}", "N.", PropertyType::kString, std::nullopt));
        rows->AddField(std::make_unique<PropertyMetadataInt>(
            &kRowPort, "rows!{primary}!port", "P.", PropertyType::kUnsignedInteger, 80, 0, 65535));
        rows->AddField(std::make_unique<PropertyMetadataString>(
            &kRowHost, "rows!{primary}!host", "H.", PropertyType::kString, std::nullopt));
        m->AddProperty(std::move(rows));
        // Called once every property is in place, so the sections used by decoding and output
        // cover them all.
        m->GeneratePropertySections();
        return m;
    }();
    return *schema;
}

// A stored object whose values come from a decoded document.
class ObjectStub : public Resource {
  public:
    ObjectStub() : Resource("obj", nullptr, Stored, FileConfig, kAllOperations) {}
    // Moves each property the incoming resource holds into the object in schema order; properties
    // the document lacked stay absent.
    void TakeAll(IncomingResourceCommon& incoming, const ConfigMetadata& schema) {
        for (const PropertyMetadata* m : schema.GetPropertiesInOrder()) {
            if (auto v = incoming.TakeProperty(m->GetName()))
                MutableProperties()[m->GetName()] = std::move(v);
        }
    }
};

struct Decoded {
    int rc;
    RestError error;
    std::unique_ptr<IncomingResource> incoming;
};

// Each call builds a new incoming resource named obj for the schema and decodes body into it, rc
// being 0 on success and -1 on failure.
Decoded Decode(const std::string& body, const ConfigMetadata& schema = TestSchema()) {
    Decoded d;
    d.incoming = IncomingResourceBase::GetIncomingResourceForMetadata("obj", &schema);
    d.rc = JSONFormat().Deserialise(body, d.incoming.get(), d.error);
    return d;
}

TEST(JSONFormatTest, StructuralErrorsStopAtOnce) {
    struct Case {
        const char* body;
        const char* id;
        const char* text;
    };
    // These fail on the document's shape. Note that the empty-input text ends with a newline.
    const Case cases[] = {
        {"", "json.parse_error", "Invalid JSON data: Input string was empty\n"},
        {"[]", "json.wrong_type", "Expected JSON object"},
        {R"({"properties":{},"x":1})", "json.field_unknown",
         "Unexpected field 'x' in main JSON object."},
        {R"({"metadata":{}})", "json.missing_field",
         "The field 'properties' was missing from the main JSON resource object"},
        {R"({"properties":[]})", "json.field_wrong_type",
         "Expected object for member 'properties'"},
        {R"({"properties":{"":{}}})", "json.field_blank",
         "There are blank fields in the 'properties' JSON object of this resource."},
        {R"({"properties":{"basic":1}})", "json.field_wrong_type",
         "The field 'properties' -> 'basic' was not a JSON structure"},
    };
    for (const Case& c : cases) {
        Decoded d = Decode(c.body);
        EXPECT_EQ(d.rc, -1) << c.body;
        EXPECT_EQ(d.error.id(), c.id) << c.body;
        EXPECT_EQ(d.error.text(), c.text) << c.body;
        // No info store: each of these failures comes before any single property is looked at.
        EXPECT_EQ(d.error.info(), nullptr) << c.body;
    }
}

TEST(JSONFormatTest, PropertyErrorsAreCollected) {
    struct Case {
        const char* name;
        const char* json;
        const char* id;
        const char* text;
    };
    // The last table cases: an object instead of an array, a non-object row, two rows with the
    // same name, and unknown fields. The unknown fields are listed beside every valid field, each
    // list in byte order.
    const Case cases[] = {
        {"basic/nope", "1", "json.unknown_property", "Property is unknown"},
        {"basic/enabled", "\"yes\"", "json.wrong_type",
         "The value is the wrong type. Expected value of type boolean"},
        {"basic/count", "1.5", "json.wrong_type",
         "The value is the wrong type. Expected value of type integer"},
        {"basic/weight", "\"1\"", "json.wrong_type",
         "The value is the wrong type. Expected value of type float"},
        {"basic/secret", "1", "json.wrong_type",
         "The value is the wrong type. Expected value of type string"},
        {"basic/hosts", "\"a\"", "json.wrong_type",
         "The value is the wrong type. Expected value of type list of strings"},
        {"basic/hosts", "[\"a\",1]", "json.wrong_type_list",
         "A list item is the wrong type. All items in this list should be of type string"},
        {"basic/tags", "[true]", "json.wrong_type_set",
         "A set item is the wrong type. All items in the set should be of type string"},
        {"basic/tags", "[\"a\",\"a\"]", "set.duplicates",
         "The supplied set contains the value 'a' more than once."},
        {"extra/rows", "{}", "json.wrong_type_table",
         "The value is the wrong type. Expected value of type table"},
        {"extra/rows", "[1]", "json.invalid_table",
         "The table is badly formed. Expected an array of table rows"},
        {"extra/rows", R"([{"name":"a","host":"h"},{"name":"a","host":"h"}])",
         "json.table_duplicate", "A duplicate table property was found. Property name is a"},
        {"extra/rows", R"([{"name":"a","colour":1,"size":2}])", "table.unknown_fields",
         "The table contained unexpected fields: 'colour', 'size'. Valid fields are: 'host', "
         "'name', 'port'"},
    };
    for (const Case& c : cases) {
        std::string name = c.name;
        // Splits at the first slash to build the document, e.g. "extra/rows" gives section extra
        // and key rows.
        std::string section = name.substr(0, name.find('/'));
        std::string key = name.substr(name.find('/') + 1);
        // A good property alongside: it is kept, and does not hide the error.
        std::string body = R"({"properties":{")" + section + R"(":{")" + key + "\":" + c.json +
                           R"(},"alpha":{"a":"ok"}}})";
        Decoded d = Decode(body);
        EXPECT_EQ(d.rc, -1) << body;
        // Property errors share one top-level error; the details sit in info, keyed by
        // "section/key".
        EXPECT_EQ(d.error.id(), "resource.validation_error");
        EXPECT_EQ(d.error.text(), "The resource provided is invalid");
        ASSERT_NE(d.error.info(), nullptr) << body;
        const RestErrorInfo* info = d.error.info()->Get(c.name);
        ASSERT_NE(info, nullptr) << body << "\n" << d.error.Dump();
        EXPECT_EQ(info->id(), c.id) << body;
        EXPECT_EQ(info->text(), c.text) << body;
        // Exactly one entry, since the good alpha/a adds none.
        EXPECT_EQ(d.error.info()->Size(), 1u) << d.error.Dump();
        EXPECT_NE(d.incoming->GetProperty(kAlpha), nullptr);
    }
}

TEST(JSONFormatTest, TableRowErrorsAreKeyedByRow) {
    // Three rows: one without a name, one with an empty name and port -1, and one named b with no
    // host and a string port.
    Decoded d = Decode(R"({"properties":{"extra":{"rows":[
        {"host":"h"},{"name":"","host":"h","port":-1},{"name":"b","port":"x"}]}}})");
    ASSERT_EQ(d.rc, -1);
    ASSERT_NE(d.error.info(), nullptr);
    const RestErrorInfo* info = d.error.info()->Get("extra/rows");
    ASSERT_NE(info, nullptr) << d.error.Dump();
    ASSERT_EQ(info->Kind(), RestErrorInfo::kTable);
    const auto& cells = static_cast<const RestTableError*>(info)->errors();
    // Ordered by row key then field.
    ASSERT_EQ(cells.size(), 4u) << d.error.Dump();
    // Rows without a usable key are named by their 1-based position; the keyed row is named by its
    // key, b.
    EXPECT_EQ(cells[0].row_key, "Table row 1 (has no primary key)");
    EXPECT_EQ(cells[0].field, "name");
    EXPECT_EQ(cells[0].id, "table.no_default");
    EXPECT_EQ(cells[0].text, "Table field 'name' is not set and has no default value");
    EXPECT_EQ(cells[1].row_key, "Table row 2 (has an empty primary key)");
    EXPECT_EQ(cells[1].id, "uint.negative");
    EXPECT_EQ(cells[2].row_key, "b");
    EXPECT_EQ(cells[2].field, "host");
    EXPECT_EQ(cells[3].row_key, "b");
    EXPECT_EQ(cells[3].field, "port");
    EXPECT_EQ(cells[3].text,
              "The value is the wrong type. Expected value of type unsigned integer");
    // A table with any row error is not stored at all.
    EXPECT_EQ(d.incoming->GetProperty(kRows), nullptr);
}

TEST(JSONFormatTest, RoundTripDocument) {
    // The decoded form of each kind, written back in output order: "basic"
    // first, then the other sections by bytes; float in "%f"; set sorted;
    // table rows with the primary key first and defaults filled in.
    const std::string body =
        R"({"properties":{"extra":{"rows":[{"port":81,"name":"r1","host":"h1"},)"
        R"({"host":"h2","name":"r2"}]},)"
        R"("basic":{"enabled":false,"weight":2,"count":-3,"hosts":["b","a"],)"
        R"("tags":["z","y"],"secret":"s3cret"},"alpha":{"a":"line\nbreak"}}})";
    Decoded d = Decode(body);
    ASSERT_EQ(d.rc, -1);  // alpha/a is a plain string: a line feed is refused
    EXPECT_EQ(d.error.info()->Get("alpha/a")->id(), "string.invalid_char");

    // Replaces the 11 characters of the escaped line\nbreak with word, so the document decodes.
    d = Decode(std::string(body).replace(body.find("line\\nbreak"), 11, "word"));
    ASSERT_EQ(d.rc, 0) << d.error.Dump();
    RestErrorInfoStore errors;
    // Fills in defaults, such as port 80 for row r2.
    ASSERT_EQ(d.incoming->AddMissingProperties(nullptr, errors), 0) << errors.DumpToString();

    ObjectStub object;
    object.TakeAll(*d.incoming, TestSchema());
    std::string out;
    // A null selector shows no expert keys, so secret is missing from the expected output.
    JSONFormat().Serialise(object, &TestSchema(), out, KeySelector(nullptr));
    // Within basic the keys come in byte order; weight 2 returns as 2.000000, hosts keep b,a while
    // tags sort to y,z. Table rows lead with name and add the default port 80 to r2.
    const std::string expected =
        R"({"properties":{"basic":{"count":-3,"enabled":false,"hosts":["b","a"],)"
        R"("tags":["y","z"],"weight":2.000000},"alpha":{"a":"word"},)"
        R"("extra":{"rows":[{"name":"r1","host":"h1","port":81},)"
        R"({"name":"r2","host":"h2","port":80}]}}})";
    EXPECT_EQ(out, expected);

    // The expert key appears once selected, by name or with "_all_"; being a
    // password, it shows as the mask.
    for (const char* query :
         {"show_expert_keys=secret", "show_expert_keys=_all_", "expert_keys=basic"}) {
        QueryParams params;
        params.ParseParamString(query);
        out.clear();
        JSONFormat().Serialise(object, &TestSchema(), out, KeySelector(&params));
        // The mask is placed in byte order, just before tags; a section named in expert_keys
        // selects it as well.
        EXPECT_NE(out.find(R"("secret":"********","tags")"), std::string::npos) << query << out;
    }
}

TEST(JSONFormatTest, RateDocumentWithoutWrapAndEmptySection) {
    using Rate = ResourceRateShapingClass;
    // Freeform note text keeps its '&' and line break through decoding.
    Decoded d = Decode(R"({"properties":{"basic":{"max_rate_per_minute":5,"note":"a&b\nc"}}})",
                       *Rate::GetConfigMetadataStatic());
    ASSERT_EQ(d.rc, 0) << d.error.Dump();
    EXPECT_EQ(*GetStringValue(*d.incoming->GetProperty(PropertyName("basic", "note"))), "a&b\nc");
    ObjectStub object;
    object.TakeAll(*d.incoming, *Rate::GetConfigMetadataStatic());
    std::string out;
    JSONFormat().Serialise(object, Rate::GetConfigMetadataStatic(), out, KeySelector(nullptr));
    // Only the two properties taken from the document are written; no defaults were filled in.
    EXPECT_EQ(out, R"({"properties":{"basic":{"max_rate_per_minute":5,"note":"a&b\nc"}}})");

    // Unwrapped schemas write the sections as members; a section whose only
    // key is a hidden expert key is still written, empty.
    ConfigMetadata bare;
    // SetWrap(false) drops the outer properties member from the output.
    bare.SetWrap(false);
    auto secret = std::make_unique<PropertyMetadataString>(&kSecret, "secret", "S.",
                                                           PropertyType::kPassword, "");
    secret->SetFlag(PropertyMetadata::kExpert, true);
    bare.AddProperty(std::move(secret));
    bare.GeneratePropertySections();
    ObjectStub hidden;
    RestErrorInfoStore errors;
    // The expert key still decodes and is stored like any other.
    Decoded s = Decode(R"({"properties":{"basic":{"secret":"x"}}})", bare);
    ASSERT_EQ(s.rc, 0);
    hidden.TakeAll(*s.incoming, bare);
    out.clear();
    JSONFormat().Serialise(hidden, &bare, out, KeySelector(nullptr));
    // The secret is stored but hidden by the null selector, leaving basic as an empty object.
    EXPECT_EQ(out, R"({"basic":{}})");
}

}  // namespace
}  // namespace vorn
