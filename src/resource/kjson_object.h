// Parsed JSON values: one class per kind behind the KJSON_Object interface.
// Every accessor answers null (or false) when the value is of another kind,
// so callers test the kind and read the value in one step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Deepest nesting of objects and arrays a parsed value may have. Parse
// budgets above it are lowered to it, which bounds the stack used by every
// recursive walk over a parsed tree (destruction, ToString, the decoders).
constexpr unsigned kJSONMaxDepth = 1024;

enum class KJSON_Type { kNull, kBoolean, kNumber, kDouble, kString, kArray, kHash };

class KJSON_Object;
class KJSON_Hash;

using KJSON_List = std::vector<std::unique_ptr<KJSON_Object>>;

class KJSON_Object {
  public:
    virtual ~KJSON_Object() = default;

    virtual KJSON_Type Type() const = 0;
    bool IsNull() const { return Type() == KJSON_Type::kNull; }

    // Member `name` of an object; null for a missing member or a non-object.
    virtual const KJSON_Object* GetChild(std::string_view /*name*/) const { return nullptr; }
    virtual const KJSON_Hash* GetHash() const { return nullptr; }
    virtual const KJSON_List* GetList() const { return nullptr; }
    // The decoded text: escapes are already applied, \uXXXX included.
    virtual const std::string* GetString() const { return nullptr; }
    // Only numbers written without fraction or exponent are integers;
    // GetDouble() answers null for them.
    virtual const int64_t* GetInt() const { return nullptr; }
    virtual const double* GetDouble() const { return nullptr; }
    virtual const bool* GetBoolean() const { return nullptr; }
    // A number's text as it appeared in the input (empty for values built
    // in code and for other kinds).
    virtual std::string_view GetNumberText() const { return {}; }

    // Appends the value as compact JSON. Strings escape `"`, `\`, \b \t \n
    // \f \r by name and other bytes below 32 as \u00xx in lower case;
    // UTF-8 from 32 up is copied, and stray bytes become U+FFFD.
    virtual void ToString(std::string& out) const = 0;

    // Parse `text` into a new value owned by the caller, or null with the
    // parser's message in `error` (cleared on success). `depth` is the
    // budget of nested objects and arrays. FromUTF8String also refuses text
    // with a zero byte among its first four bytes (UTF-16 and UTF-32) and
    // text that is not well-formed UTF-8.
    static std::unique_ptr<KJSON_Object> FromUTF8String(std::string_view text, std::string& error,
                                                        unsigned depth = kJSONMaxDepth);
    static std::unique_ptr<KJSON_Object> FromString(std::string_view text, std::string& error,
                                                    unsigned depth = kJSONMaxDepth);
};

struct KJSON_Member {
    std::string name;
    std::unique_ptr<KJSON_Object> value;
};

// An object. Members keep the order in which they first appeared; a name
// given more than once keeps its first position and its last value. Names
// are found by binary search over an index sorted by name, so lookups and
// parsing stay O(log n) per member whatever names a client sends.
class KJSON_Hash final : public KJSON_Object {
  public:
    KJSON_Hash() = default;
    // Takes members in document order and folds repeated names as above.
    // Every value must be non-null.
    explicit KJSON_Hash(std::vector<KJSON_Member> members);

    KJSON_Type Type() const override { return KJSON_Type::kHash; }
    const KJSON_Object* GetChild(std::string_view name) const override;
    const KJSON_Hash* GetHash() const override { return this; }
    void ToString(std::string& out) const override;

    const std::vector<KJSON_Member>& Members() const { return members_; }
    size_t Size() const { return members_.size(); }

    // Adds a member at the end, or replaces the value of an existing one in
    // place. `value` must be non-null.
    void Set(std::string name, std::unique_ptr<KJSON_Object> value);

  private:
    // First position in by_name_ whose name is not less than `name`.
    size_t LowerBound(std::string_view name) const;

    std::vector<KJSON_Member> members_;
    std::vector<uint32_t> by_name_;  // indexes into members_, sorted by name
};

class KJSON_Array final : public KJSON_Object {
  public:
    KJSON_Array() = default;
    explicit KJSON_Array(KJSON_List elements) : elements_(std::move(elements)) {}

    KJSON_Type Type() const override { return KJSON_Type::kArray; }
    const KJSON_List* GetList() const override { return &elements_; }
    void ToString(std::string& out) const override;

    // `value` must be non-null.
    void Append(std::unique_ptr<KJSON_Object> value) { elements_.push_back(std::move(value)); }

  private:
    KJSON_List elements_;
};

class KJSON_String final : public KJSON_Object {
  public:
    explicit KJSON_String(std::string value) : value_(std::move(value)) {}

    KJSON_Type Type() const override { return KJSON_Type::kString; }
    const std::string* GetString() const override { return &value_; }
    void ToString(std::string& out) const override;

  private:
    std::string value_;
};

// A signed 64-bit integer.
class KJSON_Number final : public KJSON_Object {
  public:
    explicit KJSON_Number(int64_t value) : value_(value) {}
    KJSON_Number(int64_t value, std::string text) : value_(value), text_(std::move(text)) {}

    KJSON_Type Type() const override { return KJSON_Type::kNumber; }
    const int64_t* GetInt() const override { return &value_; }
    std::string_view GetNumberText() const override { return text_; }
    void ToString(std::string& out) const override;

  private:
    int64_t value_;
    std::string text_;
};

class KJSON_Double final : public KJSON_Object {
  public:
    explicit KJSON_Double(double value) : value_(value) {}
    KJSON_Double(double value, std::string text) : value_(value), text_(std::move(text)) {}

    KJSON_Type Type() const override { return KJSON_Type::kDouble; }
    const double* GetDouble() const override { return &value_; }
    std::string_view GetNumberText() const override { return text_; }
    // The input text when there is one; otherwise the shortest text that
    // reads back as the same double and still as a double ("2.0", not "2").
    // JSON has no infinity or NaN: those are written as null.
    void ToString(std::string& out) const override;

  private:
    double value_;
    std::string text_;
};

class KJSON_Boolean final : public KJSON_Object {
  public:
    explicit KJSON_Boolean(bool value) : value_(value) {}

    KJSON_Type Type() const override { return KJSON_Type::kBoolean; }
    const bool* GetBoolean() const override { return &value_; }
    void ToString(std::string& out) const override { out += value_ ? "true" : "false"; }

  private:
    bool value_;
};

class KJSON_Null final : public KJSON_Object {
  public:
    KJSON_Type Type() const override { return KJSON_Type::kNull; }
    void ToString(std::string& out) const override { out += "null"; }
};

}  // namespace vorn
