/*
 * Implements the shared helpers of validators and the validators that combine others. A combining
 * validator starts each member's ValidateInternal as a numbered sub-future of an AggregateResult
 * subclass. When all have finished, AllSubFuturesFinished turns their verdicts into one answer: if
 * a member's check failed rather than answered, the lowest-numbered failure fails the whole
 * result; otherwise the subclass records errors into the caller's store in its own way. And, Or,
 * Not and OneItem give members no store, Each gathers item messages from a private store into one
 * detail, and Sequence copies the first failing member's own errors. Depends and OneOf answer
 * without an aggregate.
 */
#include "resource/validator.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/fatal.h"

namespace vorn {

namespace {

// Items are judged under names that cannot clash with real properties.
constexpr std::string_view kItemSection = "!ITEM!";

// A fixed name for the single element that OneItemValidator hands its member; the function-local
// static is built once, on first use, and shared by every call.
const PropertyName& OneItemName() {
    static const PropertyName name("basic", "anyKeyName", "anySubKeyName");
    return name;
}

// Copies every error of `from` into `to`, replacing entries of the same name.
void MergeErrors(const RestErrorInfoStore& from, RestErrorInfoStore& to) {
    // Table errors go through AddTableError with their full table record; every other kind is
    // re-added from its name, id and text alone.
    for (const auto& [name, info] : from.entries()) {
        if (info->Kind() == RestErrorInfo::kTable)
            to.AddTableError(static_cast<const RestTableError&>(*info));
        else
            to.AddError(name, info->id(), info->text());
    }
}

// Every byte up to and including the space counts as blank, so tabs, newlines and other control
// bytes do too. The cast keeps bytes of 0x80 and above from turning negative and counting as
// blank. An empty text is blank.
bool IsBlankText(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// An "unset" value for DependsValidator.
bool IsUnset(const ResourceProperty& value) {
    // The cases match DependsValidator::CanJudge, which the factory uses to keep this validator
    // off other types; any other type stops the process. Numbers are unset only at exactly zero,
    // text when IsBlankText holds, and collections and tables when they have no elements or rows.
    switch (value.GetDataType()) {
        case PropertyDataType::kBoolean:
            return !static_cast<const BooleanProperty&>(value).GetValue();
        case PropertyDataType::kPropInt:
            return static_cast<const ResourcePropertyImpl<int64_t>&>(value).GetValue() == 0;
        case PropertyDataType::kPropUInt64:
            return static_cast<const UInt64Property&>(value).GetValue() == 0;
        case PropertyDataType::kPropFloat:
            return static_cast<const FloatProperty&>(value).GetValue() == 0.0;
        case PropertyDataType::kString:
        case PropertyDataType::kConstString:
            return IsBlankText(*GetStringValue(value));
        case PropertyDataType::kTime:
            return static_cast<const DateProperty&>(value).GetValue() == 0;
        case PropertyDataType::kListString:
            return static_cast<const ListProperty&>(value).GetValue().empty();
        case PropertyDataType::kSetString:
            return static_cast<const SetProperty&>(value).GetValue().empty();
        case PropertyDataType::kTable:
            return static_cast<const TableProperty&>(value).GetRows().empty();
        default:
            VORN_FATAL("Depends validator cannot handle type ID " +
                       std::to_string(static_cast<uint32_t>(value.GetType())));
    }
}

// --- results of the combining validators ---

// A result whose verdict is a plain function of its members' verdicts; a
// false verdict records the aggregate's own error.
class CombinedResult : public AggregateResult {
  public:
    using Combine = bool (*)(const std::vector<bool>& verdicts);
    CombinedResult(const ValidatorBase& validator, const ResourceProperty& value,
                   RestErrorInfoStore* errors, Combine combine)
        : AggregateResult(validator, value, errors), combine_(combine) {}

  protected:
    // When CollectVerdicts returns false the future has already been failed, so nothing more may
    // be done. Otherwise a false combined verdict records the aggregate's message before
    // completing.
    void AllSubFuturesFinished() override {
        std::vector<bool> verdicts;
        if (!CollectVerdicts(verdicts)) return;
        const bool valid = combine_(verdicts);
        if (!valid) SetValidationError();
        Finish(valid);
    }

  private:
    Combine combine_;
};

// An empty vector has no false entry, so an And with no members is valid.
bool AllValid(const std::vector<bool>& v) {
    return std::find(v.begin(), v.end(), false) == v.end();
}
// An empty vector has no true entry, so an Or with no members is invalid.
bool AnyValid(const std::vector<bool>& v) {
    return std::find(v.begin(), v.end(), true) != v.end();
}
// Reads only the first verdict; NotResult makes starting without a member fatal, so index 0 exists
// whenever this runs.
bool OnlyMemberInvalid(const std::vector<bool>& v) {
    return !v[0];
}
// The same single-member rule for OneItemResult, whose member is either the real validator or a
// ready false promise.
bool OnlyMemberValid(const std::vector<bool>& v) {
    return v[0];
}

class AndResult : public CombinedResult {
  public:
    AndResult(const ValidatorBase& validator, const ResourceProperty& value,
              RestErrorInfoStore* errors)
        : CombinedResult(validator, value, errors, AllValid) {}
};

class OrResult : public CombinedResult {
  public:
    OrResult(const ValidatorBase& validator, const ResourceProperty& value,
             RestErrorInfoStore* errors)
        : CombinedResult(validator, value, errors, AnyValid) {}
};

class NotResult : public CombinedResult {
  public:
    NotResult(const ValidatorBase& validator, const ResourceProperty& value,
              RestErrorInfoStore* errors)
        : CombinedResult(validator, value, errors, OnlyMemberInvalid) {}

  protected:
    // Without a member there is nothing to invert, so starting a result that has no sub-future
    // stops the process instead of giving a verdict.
    void StartedWithNoSubFutures() override { VORN_FATAL("Should have at least 1 sub-validator"); }
};

class OneItemResult : public CombinedResult {
  public:
    OneItemResult(const ValidatorBase& validator, const ResourceProperty& value,
                  RestErrorInfoStore* errors)
        : CombinedResult(validator, value, errors, OnlyMemberValid) {}

  protected:
    // Reached when OneItemValidator had no member, because ValidateInternal then returns the
    // result without adding any sub-future.
    void StartedWithNoSubFutures() override { VORN_FATAL("Should have at least 1 sub-validator"); }
};

class EachResult : public AggregateResult {
  public:
    EachResult(const ValidatorBase& validator, const ResourceProperty& value,
               RestErrorInfoStore* errors)
        : AggregateResult(validator, value, errors) {}

    // Items judge into this store rather than the caller's, so their messages can be joined into
    // one detail. It lives inside the result for as long as the sub-futures that write to it.
    RestErrorInfoStore& local() { return local_; }
    // Marks the value as outside the item-count bounds: no item is judged.
    void SetBoundsDetail(std::string detail) { bounds_detail_ = std::move(detail); }

  protected:
    void AllSubFuturesFinished() override {
        // A bounds failure is decided before any item starts, so no sub-futures exist and
        // CollectVerdicts is bypassed.
        if (!bounds_detail_.empty()) {
            SetValidationError(bounds_detail_);
            Finish(false);
            return;
        }
        std::vector<bool> verdicts;
        if (!CollectVerdicts(verdicts)) return;
        // Example with verdicts [true, false, true, false]: a text value gives "Item 2 (m1), item
        // 4 (m3)", with 1-based positions. Lists and sets join just the messages, separated by
        // commas.
        const bool text_value = value().GetDataType() == PropertyDataType::kString ||
                                value().GetDataType() == PropertyDataType::kConstString;
        std::string detail;
        bool first = true;
        for (size_t i = 0; i < verdicts.size(); ++i) {
            if (verdicts[i]) continue;
            std::string message;
            // Looks the message up under the name built from kItemSection and the 0-based index,
            // which is the same name EachValidator gave that item.
            local_.GetErrorText(PropertyName(kItemSection, std::to_string(i)).Name(), message);
            if (text_value) {
                detail += first ? "Item " : ", item ";
                detail += std::to_string(i + 1) + " (" + message + ")";
            } else {
                if (!first) detail += ", ";
                detail += message;
            }
            first = false;
        }
        // first is still true only when no item failed, which includes the case of no items at
        // all.
        if (first) {
            Finish(true);
            return;
        }
        SetValidationError(detail);
        Finish(false);
    }

  private:
    RestErrorInfoStore local_;
    std::string bounds_detail_;
};

class SequenceResult : public AggregateResult {
  public:
    SequenceResult(const ValidatorBase& validator, const ResourceProperty& value,
                   RestErrorInfoStore* errors)
        : AggregateResult(validator, value, errors) {}

    // Called once per member in member order, so store i belongs to the sub-future with id i.
    // AllSubFuturesFinished relies on that pairing.
    RestErrorInfoStore* NewStore() {
        stores_.push_back(std::make_unique<RestErrorInfoStore>());
        return stores_.back().get();
    }

  protected:
    void AllSubFuturesFinished() override {
        std::vector<bool> verdicts;
        if (!CollectVerdicts(verdicts)) return;
        // Only the first failing member, in order, contributes its errors; the stores of later
        // members are never copied.
        for (size_t i = 0; i < verdicts.size(); ++i) {
            if (verdicts[i]) continue;
            // Without a caller store the errors are not copied anywhere, but the verdict is still
            // false.
            if (errors()) MergeErrors(*stores_[i], *errors());
            Finish(false);
            return;
        }
        Finish(true);
    }

  private:
    std::vector<std::unique_ptr<RestErrorInfoStore>> stores_;
};

}  // namespace

// ValidatorBase

void ValidatorBase::AddError(const ResourceProperty& value, RestErrorInfoStore& errors,
                             const RestErrorInfo& default_error) const {
    // Example: a static text "Bad port: {detail} ({value})" with default text "must be below 100"
    // becomes "Bad port: must be below 100 (<rendered value>)". Because {detail} is filled first,
    // any "{value}" inside the default text is filled in the second pass as well.
    const std::string& name = value.GetName().Name();
    if (!static_error_) {
        errors.AddError(name, default_error.id(), default_error.text());
        return;
    }
    std::string text = static_error_->text();
    ReplaceAll(text, "{detail}", default_error.text());
    ReplaceAll(text, "{value}", value.DumpToString());
    errors.AddError(name, static_error_->id(), text);
}

const std::string& ValidatorBase::GetStringBase(const ResourceProperty& value) {
    const std::string* text = GetStringValue(value);
    // A null from GetStringValue means the property holds no text; that stops the process rather
    // than giving an invalid verdict.
    if (!text) VORN_FATAL("Cannot convert resource property to StringBase");
    return *text;
}

std::string ValidatorBase::ShownValue(const ResourceProperty& value) {
    // Passwords are rendered through DumpToString before the text path is tried, so their text is
    // never returned here. Values with no text also fall back to DumpToString.
    if (value.GetType() == PropertyType::kPassword) return value.DumpToString();
    if (const std::string* text = GetStringValue(value)) return *text;
    return value.DumpToString();
}

Future<bool>* ValidatorBase::Verdict(bool valid, const ResourceProperty& value,
                                     RestErrorInfoStore* errors, std::string_view id,
                                     std::string_view text) const {
    // The error is recorded before the promise is built, so it is already in the store when the
    // verdict is read.
    if (!valid && errors) AddError(value, *errors, RestErrorInfo(value.GetName().Name(), id, text));
    return new Promise<bool>(valid);
}

// Lists come back as they are, and sets in their own iteration order. A string either stays whole
// or is parsed by ListProperty::Create, with a scratch store whose errors are discarded; if Create
// returns null, the whole text comes back as one element.
std::vector<std::string> ValidatorElements(const ResourceProperty& value, TextElements text) {
    switch (value.GetDataType()) {
        case PropertyDataType::kListString:
            return static_cast<const ListProperty&>(value).GetValue();
        case PropertyDataType::kSetString: {
            const auto& set = static_cast<const SetProperty&>(value).GetValue();
            return std::vector<std::string>(set.begin(), set.end());
        }
        case PropertyDataType::kString:
        case PropertyDataType::kConstString: {
            const std::string& whole = *GetStringValue(value);
            if (text == TextElements::kWhole) return {whole};
            RestErrorInfoStore scratch;
            std::unique_ptr<ListProperty> list =
                ListProperty::Create(value.GetName(), whole, scratch);
            if (list) return list->GetValue();
            return {whole};
        }
        default:
            VORN_FATAL("Unhandled data type passed to validator");
    }
}

bool GetFirstValueFromStringOrList(const ResourceProperty& value, std::string& out) {
    // Uses the default kWhole, so a string always gives exactly one element and succeeds. A list
    // ["a"] gives "a", while an empty or two-element list answers false and leaves `out`
    // untouched.
    std::vector<std::string> elements = ValidatorElements(value);
    if (elements.size() != 1) return false;
    out = std::move(elements.front());
    return true;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern would be found at every position, so the function returns at once.
    if (from.empty()) return;
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skips past the inserted text, so a replacement that contains the pattern is not
        // rescanned. Example: replacing "a" by "aa" in "xax" gives "xaax", then the search resumes
        // at 3 and stops.
        at += to.size();
    }
}

// AggregateResult

AggregateResult::AggregateResult(const ValidatorBase& validator, const ResourceProperty& value,
                                 RestErrorInfoStore* errors)
    : validator_(validator), value_(value.Copy()), errors_(errors) {}

void AggregateResult::SetValidationError(std::string_view detail) {
    // Without a store nothing is recorded, but the caller still sees the false verdict through
    // Finish.
    if (!errors_) return;
    const std::string& name = value_->GetName().Name();
    const RestErrorInfo* tmpl = validator_.GetStaticError();
    if (!tmpl) {
        // No message was configured: a plain statement, so that a failed
        // property never goes without an error entry.
        std::string text = "The value '" + value_->DumpToString() + "' is not valid.";
        if (!detail.empty()) {
            text += ' ';
            text += detail;
        }
        errors_->AddError(name, "validator.invalid", text);
        return;
    }
    // Uses the same substitution order as ValidatorBase::AddError: the detail first, then the
    // value.
    std::string text = tmpl->text();
    ReplaceAll(text, "{detail}", detail);
    ReplaceAll(text, "{value}", value_->DumpToString());
    errors_->AddError(name, tmpl->id(), text);
}

bool AggregateResult::CollectVerdicts(std::vector<bool>& verdicts) {
    const SubResult* failure = nullptr;
    int highest = -1;
    // A sub-result with code -1 answered normally, and any other code is a failure of the check
    // itself. The failure with the lowest id wins, whatever order Results() lists them in.
    for (const SubResult& r : Results()) {
        if (r.id > highest) highest = r.id;
        if (r.code != -1 && (!failure || r.id < failure->id)) failure = &r;
    }
    if (failure) {
        Fail(failure->code, failure->message);
        return false;
    }
    // Sized as the highest id plus one, so ids 0, 1 and 2 give three entries, and an id that never
    // reported stays false. With no results, highest stays -1 and the vector is empty.
    verdicts.assign(static_cast<size_t>(highest + 1), false);
    for (const SubResult& r : Results()) verdicts[static_cast<size_t>(r.id)] = r.value;
    return true;
}

// The combining validators

Future<bool>* MultiMemberValidator::StartMembers(AggregateResult* result,
                                                 const ResourceProperty& value,
                                                 const Resource& owner, Queue& queue) const {
    // Each member gets a null store, so only the aggregate's own message reaches the caller. The
    // member's index is its sub-future id, which the combine functions and CollectVerdicts rely
    // on.
    for (size_t i = 0; i < validators_.size(); ++i)
        result->AddSubFuture(validators_[i]->ValidateInternal(value, owner, nullptr, queue),
                             static_cast<int>(i));
    return result;
}

Future<bool>* AndValidator::ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                             RestErrorInfoStore* errors, Queue& queue) const {
    return StartMembers(new AndResult(*this, value, errors), value, owner, queue);
}

Future<bool>* OrValidator::ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                            RestErrorInfoStore* errors, Queue& queue) const {
    return StartMembers(new OrResult(*this, value, errors), value, owner, queue);
}

Future<bool>* NotValidator::ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                             RestErrorInfoStore* errors, Queue& queue) const {
    auto* result = new NotResult(*this, value, errors);
    // A missing member leaves the result without sub-futures, which NotResult turns into a fatal
    // stop when it is started.
    if (validator_)
        result->AddSubFuture(validator_->ValidateInternal(value, owner, nullptr, queue), 0);
    return result;
}

Future<bool>* OneItemValidator::ValidateInternal(const ResourceProperty& value,
                                                 const Resource& owner, RestErrorInfoStore* errors,
                                                 Queue& queue) const {
    auto* result = new OneItemResult(*this, value, errors);
    if (!validator_) return result;  // fatal when started
    std::string item;
    // A wrong shape, meaning a collection of zero or several elements, is decided at once by a
    // ready false promise. The aggregate then records its own error, as it would for a failing
    // member.
    if (GetFirstValueFromStringOrList(value, item)) {
        // The lone element is rewrapped as a string property under the fixed name, so members
        // written for text can judge it whatever the original type was.
        StringProperty single(OneItemName(), item);
        result->AddSubFuture(validator_->ValidateInternal(single, owner, nullptr, queue), 0);
    } else {
        result->AddSubFuture(new Promise<bool>(false), 0);
    }
    return result;
}

bool DependsValidator::CanJudge(PropertyDataType type) {
    switch (type) {
        case PropertyDataType::kBoolean:
        case PropertyDataType::kPropInt:
        case PropertyDataType::kPropUInt64:
        case PropertyDataType::kPropFloat:
        case PropertyDataType::kString:
        case PropertyDataType::kConstString:
        case PropertyDataType::kTime:
        case PropertyDataType::kListString:
        case PropertyDataType::kSetString:
        case PropertyDataType::kTable:
            return true;
        default:
            return false;
    }
}

Future<bool>* DependsValidator::ValidateInternal(const ResourceProperty& value,
                                                 const Resource& owner, RestErrorInfoStore* errors,
                                                 Queue& queue) const {
    // Checked before IsUnset, so a missing member is fatal even for unset values.
    if (!validator_) VORN_FATAL("Should have at least 1 sub-validator");
    // The member records its own error; without a store it simply records
    // nothing, as every other validator does.
    if (IsUnset(value)) return new Promise<bool>(true);
    // The caller's store is passed straight through, so the member records its own message, and
    // the member's future is this validator's answer.
    return validator_->ValidateInternal(value, owner, errors, queue);
}

Future<bool>* EachValidator::ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                              RestErrorInfoStore* errors, Queue& queue) const {
    if (!validator_) VORN_FATAL("Should have at least 1 sub-validator");
    auto* result = new EachResult(*this, value, errors);
    // Strings are split by list syntax here, unlike the whole-text rule that
    // GetFirstValueFromStringOrList uses.
    std::vector<std::string> items = ValidatorElements(value, TextElements::kListSyntax);
    const size_t count = items.size();
    // A bound of 0 is off. Example: minimum 2 and maximum 0 with one item gives "The collection
    // must contain at least 2 items.", and no item is started.
    if ((minimum_ && count < minimum_) || (maximum_ && count > maximum_)) {
        std::string detail = "The collection must contain ";
        if (minimum_ && maximum_)
            detail += "at least " + std::to_string(minimum_) + " items and " + "at most " +
                      std::to_string(maximum_) + " items.";
        else if (minimum_)
            detail += "at least " + std::to_string(minimum_) + " items.";
        else
            detail += "at most " + std::to_string(maximum_) + " items.";
        result->SetBoundsDetail(std::move(detail));
        return result;
    }
    for (size_t i = 0; i < count; ++i) {
        // Each item becomes a string property named from kItemSection and its 0-based index. It is
        // judged into the result's own store, with the index as its sub-future id, so EachResult
        // can pair each verdict with its message.
        StringProperty item(PropertyName(kItemSection, std::to_string(i)), items[i]);
        result->AddSubFuture(validator_->ValidateInternal(item, owner, &result->local(), queue),
                             static_cast<int>(i));
    }
    return result;
}

Future<bool>* OneOfValidator::ValidateInternal(const ResourceProperty& value, const Resource&,
                                               RestErrorInfoStore* errors, Queue&) const {
    std::string single;
    bool valid = false;
    if (GetFirstValueFromStringOrList(value, single)) {
        // The comparison is exact and byte-for-byte, so it is case-sensitive; a value that is not
        // a single element never matches.
        for (const std::string& allowed : values_) valid = valid || allowed == single;
    }
    std::string text;
    // The message is built only when it will be recorded. The allowed values are listed in the
    // order they were added.
    if (!valid && errors) {
        text = "The list '" + value.DumpToString() + "' should only contain one of the following: ";
        for (size_t i = 0; i < values_.size(); ++i) {
            if (i) text += ", ";
            text += values_[i];
        }
    }
    return Verdict(valid, value, errors, "stringlist.invalid", text);
}

Future<bool>* SequenceValidator::ValidateInternal(const ResourceProperty& value,
                                                  const Resource& owner, RestErrorInfoStore* errors,
                                                  Queue& queue) const {
    auto* result = new SequenceResult(*this, value, errors);
    for (size_t i = 0; i < validators_.size(); ++i) {
        // Each member gets a fresh store whose index matches its sub-future id, unlike And, whose
        // members get no store at all.
        RestErrorInfoStore* own = result->NewStore();
        result->AddSubFuture(validators_[i]->ValidateInternal(value, owner, own, queue),
                             static_cast<int>(i));
    }
    return result;
}

}  // namespace vorn
