// Validators: small configurable objects that decide whether one property
// value is acceptable. A validator is built once from the schema, completed
// with CompleteSetup, and then judges values for the life of the process;
// it keeps no per-request state.
//
// Every validation answers a Future<bool>: true for a valid value, false for
// an invalid one (with one error recorded under the property's name when an
// error store was given), or a failure when the check itself could not be
// carried out (a name look-up that could not run). Invalid values never fail
// a future.
//
// This file holds the base class, the results of validators that combine
// others, and the combining validators themselves (and, or, not, one item,
// depends, each, one of).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/future.h"
#include "foundation/rest_error.h"
#include "resource/resource_property.h"

namespace vorn {

class Queue;
class Resource;

class ValidatorBase {
  public:
    ValidatorBase() = default;
    virtual ~ValidatorBase() = default;
    ValidatorBase(const ValidatorBase&) = delete;
    ValidatorBase& operator=(const ValidatorBase&) = delete;

    // Called once after the validator's settings are in place; validators
    // that build their message from their settings build it here. A static
    // error set before this call is never replaced.
    virtual void CompleteSetup() {}

    // Takes ownership of the error template that replaces the validator's
    // default message. "{value}" in its text stands for the rendered value;
    // validators that combine others also fill "{detail}". Only its id and
    // text are used.
    virtual void SetStaticError(RestErrorInfo* error) { static_error_.reset(error); }
    const RestErrorInfo* GetStaticError() const { return static_error_.get(); }

    // Records one error for `value` under its name, replacing any earlier
    // one: `default_error` as it is, or the static error with "{detail}"
    // replaced by the default error's text and then "{value}" by the
    // rendered value.
    virtual void AddError(const ResourceProperty& value, RestErrorInfoStore& errors,
                          const RestErrorInfo& default_error) const;

    // The check. `owner` is the resource being validated; `errors` may be
    // null, in which case nothing is recorded. The answer is a new, unstarted
    // future that completes through `queue`. `value` and `owner` need only
    // live until this returns (results keep copies of what they need);
    // `errors` and the validator itself must outlive the future (schemas
    // keep their validators for the life of the process).
    virtual Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                           RestErrorInfoStore* errors, Queue& queue) const = 0;

    // The text of a string-typed value (string, password, freeform, enum,
    // reference, const-string). Anything else is an internal fatal error:
    // the validator factory only attaches string validators to text.
    static const std::string& GetStringBase(const ResourceProperty& value);

    // The value as messages show it: the text itself, except that a
    // password shows only whether it is set, so that error documents and
    // logs never carry a secret.
    static std::string ShownValue(const ResourceProperty& value);

  protected:
    // A future already holding `valid`; when invalid and a store was given,
    // records `id` / `text` through AddError first.
    Future<bool>* Verdict(bool valid, const ResourceProperty& value, RestErrorInfoStore* errors,
                          std::string_view id, std::string_view text) const;

  private:
    std::unique_ptr<RestErrorInfo> static_error_;
};

// How a string value supplies elements to validators that judge elements.
enum class TextElements {
    kWhole,       // the text is one element
    kListSyntax,  // blanks or commas between items, quotes and backslashes as
                  // in configuration files; text the syntax refuses (an
                  // unmatched quote) is one element
};

// The elements of a list or set, in order, or those of a string value as
// `text` says. Any other data type is an internal fatal error.
std::vector<std::string> ValidatorElements(const ResourceProperty& value,
                                           TextElements text = TextElements::kWhole);

// The single text of a string value, or of a list or set with exactly one
// element: true with the text in `out`. False for collections of any other
// size. Any other data type is an internal fatal error.
bool GetFirstValueFromStringOrList(const ResourceProperty& value, std::string& out);

// A validation that fails as soon as it is started: the answer for a check
// that cannot be carried out at all.
class FailedValidation : public Future<bool> {
  public:
    FailedValidation(int code, std::string message) : code_(code), message_(std::move(message)) {}

  protected:
    void StartWork() override { Fail(code_, message_); }

  private:
    int code_;
    std::string message_;
};

// Replaces every occurrence of `from` in `text` by `to`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

// The result of a validator that combines the verdicts of sub-futures. It
// is the future handed to the caller and the callback of its sub-futures at
// once. It keeps a copy of the value, the caller's error store (may be
// null) and the validator that made it, whose static error is the message
// template.
class AggregateResult : public AllAggregateFuture<bool, bool> {
  public:
    AggregateResult(const ValidatorBase& validator, const ResourceProperty& value,
                    RestErrorInfoStore* errors);

    // Records the aggregate's error when a store is present: the static
    // template with "{detail}" replaced by `detail`, then "{value}" by the
    // rendered value. Without a static error the text is "The value '<value>'
    // is not valid." followed by the detail, under "validator.invalid".
    virtual void SetValidationError(std::string_view detail);
    void SetValidationError() { SetValidationError({}); }

  protected:
    // When any sub-future failed, fails this future with the first failure
    // (in sub-future order) and returns false. Otherwise fills `verdicts`
    // indexed by sub-future id and returns true.
    bool CollectVerdicts(std::vector<bool>& verdicts);

    const ResourceProperty& value() const { return *value_; }
    RestErrorInfoStore* errors() const { return errors_; }
    const ValidatorBase& validator() const { return validator_; }
    void Finish(bool valid) { Complete(valid); }

  private:
    const ValidatorBase& validator_;
    std::unique_ptr<ResourceProperty> value_;
    RestErrorInfoStore* errors_;
};

// A validator over a list of members (and, or, sequence).
class MultiMemberValidator : public ValidatorBase {
  public:
    void AddValidator(std::shared_ptr<ValidatorBase> validator) {
        validators_.push_back(std::move(validator));
    }
    const std::vector<std::shared_ptr<ValidatorBase>>& GetValidators() const { return validators_; }

  protected:
    // Starts every member on `value` without an error store, as the
    // sub-futures of `result` numbered in order; answers `result`.
    Future<bool>* StartMembers(AggregateResult* result, const ResourceProperty& value,
                               const Resource& owner, Queue& queue) const;

    std::vector<std::shared_ptr<ValidatorBase>> validators_;
};

// A validator around one member (not, one item, depends, each).
class SingleMemberValidator : public ValidatorBase {
  public:
    void SetValidator(std::shared_ptr<ValidatorBase> validator) {
        validator_ = std::move(validator);
    }

  protected:
    std::shared_ptr<ValidatorBase> validator_;
};

// Valid when every member is (no members: valid). Members run without the
// error store; only this validator's own message is recorded.
class AndValidator : public MultiMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// Valid when any member is (no members: invalid). Members run without the
// error store.
class OrValidator : public MultiMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// Valid when its one member is not. Running it without a member is an
// internal fatal error.
class NotValidator : public SingleMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// The value must be a string, or a list or set of exactly one element; that
// element, as a string property, must pass the member. Any other shape is
// invalid.
class OneItemValidator : public SingleMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

// An unset value (zero, false, text made only of blanks and control bytes,
// an empty collection) is valid; a set one must pass the member, which
// records its own error.
class DependsValidator : public SingleMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
    // Whether the validator can tell "unset" for values of that data type.
    static bool CanJudge(PropertyDataType type);
};

// Bounds on the number of items and a member that judges every item.
// Items are the elements of a list or set; a string value supplies its items
// by list syntax (TextElements::kListSyntax), so "a, b" has two. Each item is
// judged as a string property named "!ITEM!/<position>" into a store of the
// result's own.
class EachValidator : public SingleMemberValidator {
  public:
    // 0 means no bound.
    void SetMinimum(unsigned minimum) { minimum_ = minimum; }
    void SetMaximum(unsigned maximum) { maximum_ = maximum; }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    unsigned minimum_ = 0;
    unsigned maximum_ = 0;
};

// The value (a string, or a list or set of one element) must equal one of
// the allowed texts exactly.
class OneOfValidator : public ValidatorBase {
  public:
    void AddValue(std::string_view value) { values_.emplace_back(value); }
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

  private:
    std::vector<std::string> values_;
};

// Valid when every member is, like AndValidator, but each member keeps its
// own message: members judge into stores of their own, and the errors of
// the first member (in order) that does not pass are copied to the caller's
// store. Used where the checks a property's metadata implies (allowed
// enumeration values, number limits, table structure) go together with the
// validators the schema names.
class SequenceValidator : public MultiMemberValidator {
  public:
    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;
};

}  // namespace vorn
