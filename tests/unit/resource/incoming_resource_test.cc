// Incoming resources: the object name rules, inserting and completing a
// decoded document, and choosing the incoming resource for a request path.
#include "resource/incoming_resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/rest_error.h"
#include "resource/resource.h"
#include "resource/resource_dir.h"
#include "resource/resource_path.h"
#include "schema/resource_rate_shaping_class.h"

namespace vorn {
namespace {

// Names from the rate shaping schema, used by the setter tests.
const PropertyName kPerMinute("basic", "max_rate_per_minute");
const PropertyName kPerSecond("basic", "max_rate_per_second");
const PropertyName kNote("basic", "note");

// The schema that most incoming resources here are built against.
ConfigMetadata* RateSchema() {
    return ResourceRateShapingClass::GetConfigMetadataStatic();
}

// A stored object whose values a test sets directly.
class ObjectStub : public Resource {
  public:
    // Stored and file-backed with every operation allowed, so it stands in for an object that
    // already exists.
    explicit ObjectStub(std::string_view name, Resource* parent = nullptr)
        : Resource(name, parent, Stored, FileConfig, kAllOperations) {}
    // Assigning through the map replaces any value already held under the same name.
    void Set(std::unique_ptr<ResourceProperty> value) {
        PropertyName name = value->GetName();
        MutableProperties()[name] = std::move(value);
    }
};

// A type directory whose children are rate shaping classes.
class RateDirStub : public ResourceDir {
  public:
    // Takes reads and creations; its children are config files described by the rate schema, which
    // lets path lookup build incoming resources under it.
    RateDirStub(std::string_view name, Resource* parent)
        : ResourceDir(name, parent, Read | Create) {}
    FileType GetChildFileType() const override { return FileConfig; }
    const ConfigMetadata* GetConfigMetadata(std::string_view) const override {
        return RateSchema();
    }
};

TEST(IncomingResourceTest, NameRules) {
    struct Case {
        std::string name;
        const char* reason;  // null: accepted
    };
    // 128 bytes is the longest name accepted and 129 is refused. Where a name breaks several rules
    // only one reason is given: "#a~" reports its start, and "a\x01/" reports the control byte
    // before the slash. The UTF-8 cases cover a cut-short sequence, an overlong encoding and a
    // surrogate.
    const Case cases[] = {
        {std::string(128, 'a'), nullptr},
        {"web pool-1.example~x", nullptr},
        {"caf\xc3\xa9", nullptr},
        {"", "Is empty"},
        {std::string(129, 'a'), "Cannot be longer than 128 characters"},
        {" a", "Cannot start with whitespace"},
        {"\ta", "Cannot start with whitespace"},
        {".a", "Cannot start with a '.'"},
        {"#a", "Cannot start with a '#'"},
        {"_a", "Cannot start with a '_'"},
        {"a\r", "Cannot end with whitespace"},
        {"a~", "Cannot end with a '~'"},
        {"a/b", "Cannot contain a '/'"},
        {"a\\b", "Cannot contain a '\\'"},
        {"a`b", "Cannot contain a '`'"},
        {"a!b*", "Cannot contain a '!'"},
        {"a\tb", "Cannot contain tabs"},
        {"a\nb", "Cannot contain new lines"},
        {"a\x01", "Cannot contain control characters"},
        {"a\x7f"
         "b",
         "Cannot contain control characters"},
        {"a\x01/", "Cannot contain control characters"},  // first offending byte decides
        {std::string("a\0b", 3), "Cannot contain control characters"},
        {"#a~", "Cannot start with a '#'"},  // first rule decides
        {"\xf0\x9f\x98\x80", nullptr},       // four-byte sequence
        {"bad\x94name", "Must be valid UTF-8"},
        {"caf\xe9", "Must be valid UTF-8"},  // Latin-1
        {"a\xc3", "Must be valid UTF-8"},    // sequence cut short
        {"\xc0\xaf"
         "a",
         "Must be valid UTF-8"},                   // overlong '/'
        {"a\xed\xa0\x80", "Must be valid UTF-8"},  // surrogate
    };
    for (const Case& c : cases) {
        // A fresh resource named "old" each time, so a refused name can be shown to leave the name
        // unchanged.
        auto incoming = IncomingResourceBase::GetIncomingResourceForMetadata("old", RateSchema());
        // SetName appends its reason to what the string already holds, so the check expects the
        // prefix kept.
        std::string reason = "prefix: ";
        int rc = incoming->SetName(c.name, reason);
        if (!c.reason) {
            EXPECT_EQ(rc, 0) << c.name << ": " << reason;
            EXPECT_EQ(incoming->GetName(), c.name);
        } else {
            EXPECT_EQ(rc, -1) << c.name;
            EXPECT_EQ(reason, std::string("prefix: ") + c.reason) << c.name;
            EXPECT_EQ(incoming->GetName(), "old") << c.name;
        }
    }
}

TEST(IncomingResourceTest, DuplicateInsertKeepsFirstValue) {
    auto incoming = IncomingResourceBase::GetIncomingResourceForMetadata("r", RateSchema());
    RestErrorInfoStore errors;
    // The first value is accepted with 0; a second value for the same property gets -1 and an
    // error keyed by the property's name, while 10 stays.
    EXPECT_EQ(incoming->SetUIntProperty(kPerMinute, int64_t{10}, errors), 0);
    EXPECT_EQ(incoming->SetUIntProperty(kPerMinute, int64_t{20}, errors), -1);
    std::string id, text;
    ASSERT_EQ(errors.GetErrorID(kPerMinute.Name(), id), 0);
    errors.GetErrorText(kPerMinute.Name(), text);
    EXPECT_EQ(id, "resource.duplicate");
    EXPECT_EQ(text, "Duplicate property 'basic/max_rate_per_minute' defined");
    EXPECT_EQ(static_cast<const UIntProperty*>(incoming->GetProperty(kPerMinute))->GetValue(), 10);

    // A value that fails to parse is recorded once, by its creator.
    RestErrorInfoStore more;
    // A negative value for an unsigned property fails in creation with uint.negative, not as a
    // duplicate, and nothing is stored.
    EXPECT_EQ(incoming->SetUIntProperty(kPerSecond, int64_t{-1}, more), -1);
    more.GetErrorID(kPerSecond.Name(), id);
    EXPECT_EQ(id, "uint.negative");
    EXPECT_EQ(incoming->GetProperty(kPerSecond), nullptr);
}

TEST(IncomingResourceTest, StringSetterFollowsMetadataType) {
    auto incoming = IncomingResourceBase::GetIncomingResourceForMetadata("r", RateSchema());
    RestErrorInfoStore errors;
    // Freeform text keeps line breaks, ampersands and surrounding blanks.
    ASSERT_EQ(incoming->SetStringProperty(kNote, " a&b\nc ", errors), 0);
    const ResourceProperty* note = incoming->GetProperty(kNote);
    ASSERT_NE(note, nullptr);
    // The type comes from the schema's entry for note, not from the text given.
    EXPECT_EQ(note->GetType(), PropertyType::kFreeformString);
    EXPECT_EQ(*GetStringValue(*note), " a&b\nc ");
}

TEST(IncomingResourceTest, AddMissingPropertiesKeepsExistingThenDefaults) {
    RestErrorInfoStore scratch;
    ObjectStub existing("r");
    // The stored object holds per-second 7 and a note; the incoming document below names only
    // per-minute.
    existing.Set(UIntProperty::Create(kPerSecond, int64_t{7}, scratch));
    existing.Set(FreeformStringProperty::CreateValue(kNote, "old note", scratch));

    // Modify: only what the document names changes.
    auto modify = IncomingResourceBase::GetIncomingResourceForMetadata("r", RateSchema());
    RestErrorInfoStore errors;
    modify->SetUIntProperty(kPerMinute, int64_t{60}, errors);
    // Values the document lacks are copied from the existing object, so 7 and "old note" appear
    // beside the new 60.
    EXPECT_EQ(modify->AddMissingProperties(&existing, errors), 0);
    EXPECT_TRUE(errors.Empty()) << errors.DumpToString();
    EXPECT_EQ(static_cast<const UIntProperty*>(modify->GetProperty(kPerMinute))->GetValue(), 60);
    EXPECT_EQ(static_cast<const UIntProperty*>(modify->GetProperty(kPerSecond))->GetValue(), 7);
    EXPECT_EQ(*GetStringValue(*modify->GetProperty(kNote)), "old note");

    // Create: defaults fill in.
    auto create = IncomingResourceBase::GetIncomingResourceForMetadata("r", RateSchema());
    // With no existing object, missing properties take schema defaults, per-second becoming 0.
    EXPECT_EQ(create->AddMissingProperties(nullptr, errors), 0);
    EXPECT_EQ(static_cast<const UIntProperty*>(create->GetProperty(kPerSecond))->GetValue(), 0);
    EXPECT_TRUE(errors.Empty()) << errors.DumpToString();

    // A property without a default must be given on creation.
    static const PropertyName kRequired("basic", "required");
    // A one-property schema whose property has no default (std::nullopt).
    ConfigMetadata schema;
    schema.AddProperty(std::make_unique<PropertyMetadataString>(
        &kRequired, "required", "R.", PropertyType::kString, std::nullopt));
    auto bare = IncomingResourceBase::GetIncomingResourceForMetadata("r", &schema);
    // The return value 1 counts the properties left unfilled; exactly one error is recorded, under
    // the property's name.
    EXPECT_EQ(bare->AddMissingProperties(nullptr, errors), 1);
    std::string id, text;
    ASSERT_EQ(errors.GetErrorID(kRequired.Name(), id), 0);
    errors.GetErrorText(kRequired.Name(), text);
    EXPECT_EQ(id, "property.no_default");
    EXPECT_EQ(text, "Property is not set and has no default value");
    EXPECT_EQ(errors.Size(), 1u);
}

TEST(IncomingResourceTest, IncomingResourceForPath) {
    // The tree: root holds "rate", a type directory with one object named "existing", and "plain",
    // an ordinary directory.
    ResourceDir root("", nullptr);
    auto* rate = new RateDirStub("rate", &root);
    new ObjectStub("existing", rate);
    new ResourceDir("plain", &root);

    struct Case {
        const char* path;
        bool raw;
        const char* expect;  // "props", "raw" or "invalid"
    };
    const Case cases[] = {
        {"/rate/new", false, "props"},       // creation
        {"/rate/existing", false, "props"},  // modify
        {"/rate/new", true, "raw"},          // raw body
        {"/plain/new", false, "invalid"},    // a plain directory holds no objects
        {"/nowhere/new", false, "invalid"},  // no parent
        {"/rate", false, "invalid"},         // held by the root, a plain directory
    };
    for (const Case& c : cases) {
        ResourcePath path;
        ASSERT_EQ(path.CreateFromString(c.path, &root), 0) << c.path;
        RestError error;
        auto incoming = IncomingResourceBase::GetIncomingResourceForPath(path, error, c.raw);
        // IsFileResource separates a raw-body resource from one built from the schema's
        // properties.
        std::string kind = !incoming ? "invalid" : incoming->IsFileResource() ? "raw" : "props";
        EXPECT_EQ(kind, c.expect) << c.path;
        if (incoming) {
            // The incoming resource takes the path's last name, whether or not that object exists.
            EXPECT_EQ(incoming->GetName(), path.LastName());
            if (!incoming->IsFileResource()) {
                EXPECT_EQ(incoming->GetMetadata(), RateSchema());
            }
        } else {
            // Every refused path gives the same error.
            EXPECT_EQ(error.id(), "http.invalid_path");
            EXPECT_EQ(error.text(), "Invalid resource URI");
        }
    }
}

}  // namespace
}  // namespace vorn
