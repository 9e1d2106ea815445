// The combining validators, the static error template, the checks a record
// implies, PropertyMetadata::Validate and the validator factory.
#include "resource/validator.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/queue.h"
#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/resource.h"
#include "resource/validator_factory.h"
#include "resource/validators_string.h"
#include "schema/config_types.h"
#include "validation_outcome.h"

namespace vorn {
namespace {

// Shared property names for every test; the error store keys entries by the joined form, so kValue
// is looked up as "basic/value" and kList as "basic/list" below.
const PropertyName kValue("basic", "value");
const PropertyName kList("basic", "list");
const PropertyName kMode("basic", "mode");
const PropertyName kCount("basic", "count");
const PropertyName kRatio("basic", "ratio");
const PropertyName kFlag("basic", "flag");

using test::Catch;
using test::Outcome;

// A validator with a fixed verdict, that counts how often it ran and may
// record its own error or fail.
class Fixed : public ValidatorBase {
  public:
    // kValid answers true and kInvalid answers false, both through Verdict; kBroken returns a
    // failed future with code 7 and "lookup broke" and writes nothing to the store.
    enum Mode { kValid, kInvalid, kBroken };
    // The id is the error ID that Verdict records on refusal. It defaults to "fixed.bad", and the
    // replacement test gives two instances distinct ids so the surviving entry can be told apart.
    explicit Fixed(Mode mode, std::string id = "fixed.bad") : mode_(mode), id_(std::move(id)) {}
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource&,
                                   RestErrorInfoStore* errors, Queue&) const override {
        // Counted before any branch, so a broken run counts too. Tests check runs == 0 to prove
        // that a wrapper never called its member.
        ++runs;
        // The text of the value is kept: the string value when GetStringValue yields one,
        // otherwise the dump. For example, OneItemValidator given the one-item list {"b"} is
        // expected to leave "b" here.
        seen.push_back(GetStringValue(value) ? *GetStringValue(value) : value.DumpToString());
        if (mode_ == kBroken) return new FailedValidation(7, "lookup broke");
        // The message embeds the value just seen, so value "x" gives "fixed 'x'". Aggregates
        // suppress it because their members run without a store.
        return Verdict(mode_ == kValid, value, errors, id_, "fixed '" + seen.back() + "'");
    }
    // These are mutable because ValidateInternal is const; tests read them after the run to see
    // how often and on what the member was called.
    mutable int runs = 0;
    mutable std::vector<std::string> seen;

  private:
    Mode mode_;
    std::string id_;
};

// One queue and one owner resource serve every run in a test. Futures from ValidateInternal and
// Validate both complete through Finish.
class ValidatorAggregateTest : public ::testing::Test {
  protected:
    // Calls ValidateInternal directly with the fixture's owner and queue, so the validator's own
    // logic is judged and nothing around it.
    Outcome Run(const ValidatorBase& v, const ResourceProperty& value, RestErrorInfoStore* errors) {
        return Finish(v.ValidateInternal(value, owner_, errors, queue_));
    }
    // Registers a Catch callback and pumps the queue at most 50 times. A future that never
    // completes ends the loop and fails the EXPECT_TRUE(out.done) instead of hanging the test.
    Outcome Finish(Future<bool>* future) {
        Outcome out;
        {
            // The callback only lives inside this block, which covers registration and all queue
            // processing; out outlives it and is checked afterwards.
            Catch callback(&out);
            future->RegisterAndStart(queue_, &callback);
            for (int i = 0; i < 50 && !out.done; ++i) queue_.Process();
        }
        EXPECT_TRUE(out.done);
        return out;
    }
    // Returns an empty string when the store has nothing under the name; the metadata cases rely
    // on this by expecting "" for valid values.
    static std::string Text(const RestErrorInfoStore& errors, const std::string& name) {
        std::string text;
        errors.GetErrorText(name, text);
        return text;
    }
    static std::string Id(const RestErrorInfoStore& errors, const std::string& name) {
        std::string id;
        errors.GetErrorID(name, id);
        return id;
    }

    Queue queue_;
    // A plain read-only file-config resource with no parent. It is passed as the owner to every
    // validation.
    Resource owner_{"owner", nullptr, Resource::Plain, Resource::FileConfig, Resource::Read};
};

// Each call makes a fresh instance, so runs and seen start empty for every case.
std::shared_ptr<Fixed> Valid() {
    return std::make_shared<Fixed>(Fixed::kValid);
}
std::shared_ptr<Fixed> Invalid() {
    return std::make_shared<Fixed>(Fixed::kInvalid);
}

// Members of and / or / not run without the store: only the aggregate's
// own message, built from its template, is recorded.
TEST_F(ValidatorAggregateTest, AndOrNotRecordOnlyTheirOwnMessage) {
    struct Case {
        std::string kind;
        std::vector<std::shared_ptr<Fixed>> members;
        bool valid;
    };
    // The empty cases pin the identities: an empty "and" accepts and an empty "or" refuses. "not"
    // cases hold exactly one member because only front() is used.
    const Case cases[] = {
        {"and", {}, true},
        {"and", {Valid(), Valid()}, true},
        {"and", {Valid(), Invalid()}, false},
        {"or", {}, false},
        {"or", {Invalid(), Valid()}, true},
        {"or", {Invalid(), Invalid()}, false},
        {"not", {Invalid()}, true},
        {"not", {Valid()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " of " + std::to_string(c.members.size()));
        std::shared_ptr<ValidatorBase> v;
        if (c.kind == "and") {
            auto a = std::make_shared<AndValidator>();
            for (auto& m : c.members) a->AddValidator(m);
            v = a;
        } else if (c.kind == "or") {
            auto o = std::make_shared<OrValidator>();
            for (auto& m : c.members) o->AddValidator(m);
            v = o;
        } else {
            auto n = std::make_shared<NotValidator>();
            n->SetValidator(c.members.front());
            v = n;
        }
        // With members silent, {detail} expands to nothing, so value v1 gives "'v1' failed".
        v->SetStaticError(new RestErrorInfo("", "agg.bad", "'{value}' failed{detail}"));
        RestErrorInfoStore errors;
        Outcome out = Run(*v, StringProperty(kValue, "v1"), &errors);
        EXPECT_EQ(out.valid, c.valid);
        if (c.valid) {
            EXPECT_TRUE(errors.Empty());
        } else {
            // Exactly one entry is expected: the refusing members' own "fixed.bad" errors never
            // reach the store.
            ASSERT_EQ(errors.Size(), 1u);
            EXPECT_EQ(Id(errors, "basic/value"), "agg.bad");
            EXPECT_EQ(Text(errors, "basic/value"), "'v1' failed");
        }
    }
}

// With no static error set, an aggregate falls back to id "validator.invalid" and a generic text
// quoting the value.
TEST_F(ValidatorAggregateTest, WithoutATemplateTheAggregateStillRecordsAnError) {
    AndValidator v;
    v.AddValidator(Invalid());
    RestErrorInfoStore errors;
    EXPECT_FALSE(Run(v, StringProperty(kValue, "x"), &errors).valid);
    EXPECT_EQ(Id(errors, "basic/value"), "validator.invalid");
    EXPECT_EQ(Text(errors, "basic/value"), "The value 'x' is not valid.");
}

// A failing member fails the whole "and", carrying its code 7 and message through, and is not
// turned into a refusal. The store stays empty because nothing judged the value invalid.
TEST_F(ValidatorAggregateTest, AFailedMemberFailsTheAggregate) {
    AndValidator v;
    v.AddValidator(Valid());
    v.AddValidator(std::make_shared<Fixed>(Fixed::kBroken));
    RestErrorInfoStore errors;
    Outcome out = Run(v, StringProperty(kValue, "x"), &errors);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.code, 7);
    EXPECT_EQ(out.message, "lookup broke");
    EXPECT_TRUE(errors.Empty());
}

// A one-item list is unwrapped to its item, as is a plain string. A two-item list is refused
// without the member running, so its seen stays empty.
TEST_F(ValidatorAggregateTest, OneItemTakesTheSingleValueOfAStringOrList) {
    struct Case {
        std::unique_ptr<ResourceProperty> value;
        bool valid;
        std::vector<std::string> seen;
    };
    Case cases[3];
    cases[0] = {std::make_unique<StringProperty>(kValue, "a"), true, {"a"}};
    cases[1] = {std::make_unique<ListProperty>(kList, std::vector<std::string>{"b"}), true, {"b"}};
    cases[2] = {
        std::make_unique<ListProperty>(kList, std::vector<std::string>{"b", "c"}), false, {}};
    for (Case& c : cases) {
        auto member = Valid();
        OneItemValidator v;
        v.SetValidator(member);
        RestErrorInfoStore errors;
        EXPECT_EQ(Run(v, *c.value, &errors).valid, c.valid);
        EXPECT_EQ(member->seen, c.seen);
    }
}

// Unset means a blank string (only whitespace), zero, false, an empty list or an empty table. "
// x", -1 and 0.5 count as set, even though they have leading space or are negative.
TEST_F(ValidatorAggregateTest, DependsSkipsUnsetValues) {
    std::vector<std::unique_ptr<ResourceProperty>> unset, set;
    unset.push_back(std::make_unique<StringProperty>(kValue, " \t"));
    unset.push_back(std::make_unique<IntProperty>(kCount, 0));
    unset.push_back(std::make_unique<BooleanProperty>(kFlag, false));
    unset.push_back(std::make_unique<ListProperty>(kList, std::vector<std::string>{}));
    unset.push_back(std::make_unique<TableProperty>(kList));
    set.push_back(std::make_unique<StringProperty>(kValue, " x"));
    set.push_back(std::make_unique<IntProperty>(kCount, -1));
    set.push_back(std::make_unique<FloatProperty>(kRatio, 0.5));
    for (const auto& value : unset) {
        // The member refuses everything, so a valid result together with runs == 0 shows the value
        // was skipped rather than judged.
        auto member = Invalid();
        DependsValidator v;
        v.SetValidator(member);
        RestErrorInfoStore errors;
        EXPECT_TRUE(Run(v, *value, &errors).valid) << value->DumpToString();
        EXPECT_EQ(member->runs, 0);
    }
    for (const auto& value : set) {
        auto member = Invalid();
        DependsValidator v;
        v.SetValidator(member);
        RestErrorInfoStore errors;
        // The member decides and records its own message.
        EXPECT_FALSE(Run(v, *value, &errors).valid) << value->DumpToString();
        // The error is keyed by the property's own name, here "basic/value", "basic/count" or
        // "basic/ratio".
        EXPECT_EQ(Id(errors, value->GetName().Name()), "fixed.bad");
        // Inside an aggregate it runs without a store, and does not stop.
        EXPECT_FALSE(Run(v, *value, nullptr).valid);
    }
}

// Bounds are judged before any item; a bound of 0 means no limit on that side.
TEST_F(ValidatorAggregateTest, EachChecksBoundsThenEveryItem) {
    struct Case {
        unsigned min, max;
        std::vector<std::string> items;
        bool valid;
        std::string text;
    };
    // The member refuses anything starting with "bad".
    RegexValidator member;
    std::string error;
    // The lookahead rejects any text beginning with "bad"; SetRegex returns 0 on success and fills
    // error otherwise.
    ASSERT_EQ(member.SetRegex("(?!bad).*", error), 0);
    // The no-op deleter keeps the shared_ptr from freeing a stack object that every case reuses.
    auto shared_member = std::shared_ptr<ValidatorBase>(&member, [](ValidatorBase*) {});
    // Min 1 and max 2 give the combined message; min 2 with max 0 mentions only the lower bound;
    // min 0 with max 1 only the upper. Failing items are joined with ", " in list order. The "T "
    // prefix comes from the template.
    const Case cases[] = {
        {1, 2, {"a", "b"}, true, ""},
        {1,
         2,
         {"a", "b", "c"},
         false,
         "T The collection must contain at least 1 items and at most 2 items."},
        {2, 0, {"a"}, false, "T The collection must contain at least 2 items."},
        {0, 1, {"a", "b"}, false, "T The collection must contain at most 1 items."},
        {0, 0, {}, true, ""},
        {0,
         0,
         {"ok", "bad1", "fine", "bad2"},
         false,
         "T The supplied value 'bad1' does not match regex '(?!bad).*', The supplied value "
         "'bad2' does not match regex '(?!bad).*'"},
    };
    for (const Case& c : cases) {
        // A new EachValidator per case keeps bounds from carrying over from one case to the next.
        EachValidator v;
        v.SetValidator(shared_member);
        v.SetMinimum(c.min);
        v.SetMaximum(c.max);
        v.SetStaticError(new RestErrorInfo("", "each.bad", "T {detail}"));
        RestErrorInfoStore errors;
        EXPECT_EQ(Run(v, ListProperty(kList, c.items), &errors).valid, c.valid);
        EXPECT_EQ(Text(errors, "basic/list"), c.text);
    }
    // Bounds failures do not judge the items.
    auto counting = Invalid();
    // Maximum 1 against three items refuses at once, and runs == 0 shows the items were never
    // judged.
    EachValidator bounded;
    bounded.SetValidator(counting);
    bounded.SetMaximum(1);
    RestErrorInfoStore errors;
    EXPECT_FALSE(Run(bounded, ListProperty(kList, {"a", "b", "c"}), &errors).valid);
    EXPECT_EQ(counting->runs, 0);
}

// A string supplies its items by list syntax; failing items are named by
// position.
TEST_F(ValidatorAggregateTest, EachOnTextNamesTheFailingItems) {
    // Only lowercase letters pass, so the digits among the items fail.
    RegexValidator member;
    std::string error;
    ASSERT_EQ(member.SetRegex("[a-z]+", error), 0);
    EachValidator v;
    v.SetValidator(std::shared_ptr<ValidatorBase>(&member, [](ValidatorBase*) {}));
    v.SetStaticError(new RestErrorInfo("", "each.bad", "{detail}"));
    RestErrorInfoStore errors;
    // The text is split into the items ab, 1, cd and 2, with quotes removed. Failures are numbered
    // from 1, so 1 is item 2 and "2" is item 4.
    EXPECT_FALSE(Run(v, StringProperty(kValue, "ab 1, cd \"2\""), &errors).valid);
    EXPECT_EQ(Text(errors, "basic/value"),
              "Item 2 (The supplied value '1' does not match regex '[a-z]+'), item 4 (The "
              "supplied value '2' does not match regex '[a-z]+')");
}

// Matching is case-sensitive, so "Red" fails. A one-item list is judged by its item, but a
// two-item list fails even when every item is allowed.
TEST_F(ValidatorAggregateTest, OneOfAcceptsOnlyTheListedTexts) {
    OneOfValidator v;
    v.AddValue("red");
    v.AddValue("green");
    RestErrorInfoStore errors;
    EXPECT_TRUE(Run(v, StringProperty(kValue, "red"), &errors).valid);
    EXPECT_TRUE(Run(v, ListProperty(kList, {"green"}), &errors).valid);
    EXPECT_TRUE(errors.Empty());
    EXPECT_FALSE(Run(v, StringProperty(kValue, "Red"), &errors).valid);
    EXPECT_FALSE(Run(v, ListProperty(kList, {"red", "green"}), &errors).valid);
    // The error uses id "stringlist.invalid" and the wording "The list" even for the plain string
    // "Red"; both entries stay because they sit under different names.
    EXPECT_EQ(Id(errors, "basic/list"), "stringlist.invalid");
    EXPECT_EQ(Text(errors, "basic/list"),
              "The list 'red, green' should only contain one of the following: red, green");
    EXPECT_EQ(Text(errors, "basic/value"),
              "The list 'Red' should only contain one of the following: red, green");
}

// The store holds one entry per property name, so the second refusal replaces the first and Size
// stays 1.
TEST_F(ValidatorAggregateTest, ALaterErrorForTheSamePropertyReplacesTheFirst) {
    Fixed first(Fixed::kInvalid, "first.bad"), second(Fixed::kInvalid, "second.bad");
    RestErrorInfoStore errors;
    Run(first, StringProperty(kValue, "x"), &errors);
    Run(second, StringProperty(kValue, "x"), &errors);
    EXPECT_EQ(errors.Size(), 1u);
    EXPECT_EQ(Id(errors, "basic/value"), "second.bad");
}

// PropertyMetadata::Validate: the type first, then the record's own checks
// (enumeration values, number limits), then the schema's validators, each
// reporting its own message.
class ValidatorMetadataTest : public ValidatorAggregateTest {};

// Count's record limits are 1-100 (per the message) and its schema range is 1-50, so 101 and 60
// probe each check separately.
TEST_F(ValidatorMetadataTest, TypeThenRecordChecksThenSchemaValidators) {
    PropertyMetadataEnum mode(&kMode, "mode", "");
    mode.AddValue(std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("on", "", "on"),
                  true);
    mode.AddValue(std::make_unique<PropertyMetadataEnumValueImpl<std::string>>("off", "", "off"),
                  false);
    PropertyMetadataInt count(&kCount, "count", "", PropertyType::kUnsignedInteger, 1, 1, 100);
    PropertyMetadataString text(&kValue, "value", "", PropertyType::kString, std::nullopt);
    text.AddValidatorSpec({"FilenameValidator", {}, {}});
    text.AddValidatorSpec({"StrStartsWithValidator", {{"comparison", "/"}}, {}});
    count.AddValidatorSpec({"ValidatorNumberRange", {{"min", "1"}, {"max", "50"}}, {}});

    struct Case {
        const PropertyMetadata* meta;
        std::unique_ptr<ResourceProperty> value;
        bool valid;
        std::string id, text;
    };
    Case cases[9];
    cases[0] = {&mode, std::make_unique<EnumProperty>(kMode, "on"), true, "", ""};
    cases[1] = {&mode, std::make_unique<EnumProperty>(kMode, "dim"), false, "enum.invalid",
                "The value 'dim' is invalid, it must be one of: 'on', 'off'"};
    cases[2] = {&mode, std::make_unique<StringProperty>(kMode, "on"), false,
                "validator.invalid_type",
                "Value has the wrong type, expected 'enum', got 'string'."};
    cases[3] = {&count, std::make_unique<UIntProperty>(kCount, 40), true, "", ""};
    // 101 breaks both limits, yet the record's "1-100" message is the one kept, so the schema
    // range cannot have written after it.
    cases[4] = {&count, std::make_unique<UIntProperty>(kCount, 101), false, "num.out_of_range",
                "Value '101' must be within 1-100"};
    cases[5] = {&count, std::make_unique<UIntProperty>(kCount, 60), false, "num.out_of_range",
                "Value '60' must be within 1-50"};
    cases[6] = {&text, std::make_unique<StringProperty>(kValue, "/var/x"), true, "", ""};
    // "/var/" starts with "/" but fails as a filename. "var" passes the filename check and fails
    // the prefix check.
    cases[7] = {&text, std::make_unique<StringProperty>(kValue, "/var/"), false, "filename.invalid",
                "The supplied value '/var/' is not a valid filename"};
    cases[8] = {&text, std::make_unique<StringProperty>(kValue, "var"), false, "string.invalid",
                "The supplied value 'var' does not start with '/'"};
    for (Case& c : cases) {
        SCOPED_TRACE(c.value->DumpToString());
        RestErrorInfoStore errors;
        // Validate takes the store by reference, unlike ValidateInternal's pointer, and returns a
        // future that Finish completes.
        Outcome out = Finish(c.meta->Validate(*c.value, owner_, errors, queue_));
        EXPECT_EQ(out.valid, c.valid);
        // The dump of the store is printed only when the count is wrong, to show which extra
        // entries appeared.
        EXPECT_EQ(errors.Size(), c.valid ? 0u : 1u) << errors.DumpToString();
        EXPECT_EQ(Id(errors, c.value->GetName().Name()), c.id);
        EXPECT_EQ(Text(errors, c.value->GetName().Name()), c.text);
    }
}

// Adding an unknown spec leaves a readable error on the record. Validation then fails outright
// rather than accepting every value.
TEST_F(ValidatorMetadataTest, ARefusedSpecFailsValidationInsteadOfAcceptingAnything) {
    PropertyMetadataString text(&kValue, "value", "", PropertyType::kString, std::nullopt);
    text.AddValidatorSpec({"NoSuchValidator", {}, {}});
    EXPECT_EQ(text.GetValidatorError(), "basic/value: NoSuchValidator: unknown validator");
    RestErrorInfoStore errors;
    Outcome out = Finish(text.Validate(StringProperty(kValue, "x"), owner_, errors, queue_));
    EXPECT_TRUE(out.failed);
    // A validator set by hand replaces the refused specs.
    text.SetValidator(Valid());
    EXPECT_TRUE(Finish(text.Validate(StringProperty(kValue, "x"), owner_, errors, queue_)).valid);
}

// The factory refuses what the schema format does not allow, naming the
// validator and the problem.
TEST(ValidatorFactoryTest, RefusesUnknownNamesBadSettingsAndMisplacedValidators) {
    PropertyMetadataString text(&kValue, "value", "", PropertyType::kString, std::nullopt);
    // An integer record with all three numeric arguments zero, used to try validators that judge
    // text against a number.
    PropertyMetadataInt count(&kCount, "count", "", PropertyType::kInteger, 0, 0, 0);
    PropertyMetadataListSet list(&kList, "list", "", PropertyType::kList, PropertyType::kString,
                                 std::nullopt);
    struct Case {
        const PropertyMetadata* meta;
        ValidatorSpec spec;
        std::string error;  // empty: accepted
    };
    // Every error is prefixed "property: validator:". An unknown outer name is reported before its
    // nested specs are looked at, and an error deep in a nested spec names that spec, as Bogus
    // inside Or inside Each shows.
    const Case cases[] = {
        {&text, {"StrIsIPValidator", {{"ip_version", "ipv6"}}, {}}, ""},
        {&text, {"Bogus", {}, {}}, "basic/value: Bogus: unknown validator"},
        {&text,
         {"Bogus", {}, {{"StrIsIPValidator", {}, {}}}},
         "basic/value: Bogus: unknown validator"},
        {&text,
         {"StrIsIPValidator", {{"ip_version", "ipv5"}}, {}},
         "basic/value: StrIsIPValidator: setting 'ip_version' must be ipv4, ipv6 or any, not "
         "'ipv5'"},
        {&text,
         {"StrIsIPValidator", {{"resolve", "true"}}, {}},
         "basic/value: StrIsIPValidator: unknown setting 'resolve'"},
        {&text,
         {"StrIsHostnameValidator", {{"resolve", "yes"}}, {}},
         "basic/value: StrIsHostnameValidator: setting 'resolve' must be true or false, not "
         "'yes'"},
        {&text,
         {"RegexValidator", {{"regex", "a("}}, {}},
         "basic/value: RegexValidator: the expression 'a(' does not compile: missing closing "
         "parenthesis"},
        {&text,
         {"RegexValidator", {}, {}},
         "basic/value: RegexValidator: needs the setting 'regex'"},
        {&text,
         {"NotValidator", {}, {}},
         "basic/value: NotValidator: needs exactly one nested validator"},
        {&text,
         {"StrIsIPValidator", {}, {{"StrIsIPValidator", {}, {}}}},
         "basic/value: StrIsIPValidator: takes no nested validators"},
        {&text,
         {"StrIsIPValidator", {{"static_error_id", "x"}}, {}},
         "basic/value: StrIsIPValidator: static_error_id and static_error_message go together"},
        {&text,
         {"ValidatorNumberRangeString", {{"min", "0"}, {"max", "-1"}}, {}},
         "basic/value: ValidatorNumberRangeString: bounds '0' and '-1' are not integers"},
        {&text,
         {"StrIsValidKerberosPrincipalNameValidator", {{"format", "NT_USER"}}, {}},
         "basic/value: StrIsValidKerberosPrincipalNameValidator: unsupported format 'NT_USER'"},
        {&text,
         {"ValidatorEnumValue", {}, {}},
         "basic/value: ValidatorEnumValue: judges enumerations only"},
        {&text,
         {"TableValidator", {}, {}},
         "basic/value: TableValidator: judges table properties only"},
        {&count,
         {"StrIsIPValidator", {}, {}},
         "basic/count: StrIsIPValidator: judges text, but the value is of type 'integer'"},
        {&count,
         {"EachValidator", {}, {{"StrIsIPValidator", {}, {}}}},
         "basic/count: EachValidator: judges text, lists and sets"},
        {&count,
         {"ValidatorNumberRange", {{"min", "x"}}, {}},
         "basic/count: ValidatorNumberRange: setting 'min' is not a number of the right kind: 'x'"},
        {&text,
         {"ValidatorNumberRange", {}, {}},
         "basic/value: ValidatorNumberRange: judges numbers only (ValidatorNumberRangeString "
         "judges text)"},
        {&text,
         {"OneOfValidator", {}, {}},
         "basic/value: OneOfValidator: needs the allowed 'values'"},
        // Settings are read before the nested validator is looked for.
        {&list,
         {"EachValidator", {{"max", "-1"}}, {}},
         "basic/list: EachValidator: setting 'max' is not a number of the right kind: '-1'"},
        {&list,
         {"EachValidator", {}, {}},
         "basic/list: EachValidator: needs exactly one nested validator"},
        {&list,
         {"StrIsIPValidator", {}, {}},
         "basic/list: StrIsIPValidator: judges text, but the value is of type 'list'"},
        {&list, {"EachValidator", {{"min", "1"}}, {{"StrIsIPValidator", {}, {}}}}, ""},
        {&list,
         {"EachValidator",
          {},
          {{"OrValidator", {}, {{"StrIsIPValidator", {}, {}}, {"Bogus", {}, {}}}}}},
         "basic/list: Bogus: unknown validator"},
        {&text,
         {"IsFileListValidator", {}, {}},
         "basic/value: IsFileListValidator: judges lists and sets, but the value is of type "
         "'string'"},
    };
    // Each case builds alone from a one-element spec list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec.name);
        std::string error;
        auto v = BuildValidator({c.spec}, *c.meta, error);
        EXPECT_EQ(error, c.error);
        // A null validator must come back exactly when an error text was produced.
        EXPECT_EQ(v != nullptr, c.error.empty());
    }
}

// Every schema of the daemon builds its validators.
TEST(ValidatorFactoryTest, EveryGeneratedSchemaBuildsItsValidators) {
    // Each generated config type supplies its metadata. InstallValidators returns 0 on success,
    // and the type's url_name labels any error text.
    for (const ConfigTypeInfo& type : GeneratedConfigTypes()) {
        ConfigMetadata* metadata = type.metadata();
        std::string error;
        EXPECT_EQ(InstallValidators(*metadata, error), 0) << type.url_name << ":\n" << error;
        // Tables always carry their table check.
        for (const PropertyMetadata* record : metadata->GetPropertiesInOrder())
            if (record->GetType() == PropertyType::kTable) {
                // Any record of table type must end up holding a validator after installation.
                EXPECT_TRUE(record->GetValidator());
            }
    }
}

}  // namespace
}  // namespace vorn
