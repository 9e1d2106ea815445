// Incoming resources: the decoded body of a PUT or POST before it is
// applied. A property document becomes an IncomingResource, a set of typed
// values checked against the target type's schema; a file body becomes an
// IncomingRawResource that holds the received bytes in a temporary file.
//
// Every setter records per-property problems in the RestErrorInfoStore it is
// given, under the property's name, and keeps going: the caller fails the
// request once, with "resource.validation_error", when the store is not
// empty. Structural problems (wrong path, no schema, bad name) are answered
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/property_metadata.h"
#include "resource/property_name.h"
#include "resource/resource_property.h"

namespace vorn {

class IncomingResource;
class IncomingResourceCommon;
class Resource;
class ResourcePath;

// Longest object name accepted, in bytes.
inline constexpr size_t kMaxResourceNameLength = 128;

class IncomingResourceBase {
  public:
    virtual ~IncomingResourceBase() = default;
    IncomingResourceBase(const IncomingResourceBase&) = delete;
    IncomingResourceBase& operator=(const IncomingResourceBase&) = delete;

    // A new incoming resource for the object a request path names: an
    // IncomingResource with the schema of the holding directory's children
    // when they are property documents and the body is not `raw`, otherwise
    // an IncomingRawResource. The name is the last path element and is not
    // checked here (SetName does that). Null with "http.invalid_path",
    // "Invalid resource URI" when the path leads to no directory that can
    // hold the object (a plain directory holds none), or when property
    // children have no schema.
    static std::unique_ptr<IncomingResourceBase> GetIncomingResourceForPath(
        const ResourcePath& path, RestError& error, bool raw);
    // A new IncomingResource for an object of the type `metadata` describes.
    // The name is stored as it is (unchecked). `metadata` must not be null.
    static std::unique_ptr<IncomingResource> GetIncomingResourceForMetadata(
        std::string_view name, const ConfigMetadata* metadata);

    // Checks an object name and stores it: 0, or -1 with the reason appended
    // to `reason` (the name is then left unchanged). See the rules in the
    // implementation; the first failing rule gives the reason.
    int SetName(std::string_view name, std::string& reason);
    const std::string& GetName() const { return name_; }

    // True for a raw file body.
    virtual bool IsFileResource() const = 0;
    // The schema the document is checked against; null for raw bodies.
    virtual const ConfigMetadata* GetMetadata() const { return nullptr; }
    // The metadata type of a property (for a placeholder, the type it stands
    // for); kUnknown when the property is not part of the schema.
    virtual PropertyType GetPropertyType(const PropertyName& name) const;
    // For lists and sets, the type of the elements; kUnknown otherwise.
    virtual PropertyType GetPropertySubType(const PropertyName& name) const;
    // The schema record of a property, or null.
    virtual const PropertyMetadata* GetConfigMetadata(const PropertyName& name) const;

  protected:
    IncomingResourceBase() = default;
    explicit IncomingResourceBase(std::string_view name) : name_(name) {}

  private:
    std::string name_;
};

// The decoded values of a property document (or of one table row). Values
// are created with the classes of the property's metadata type and owned
// here until taken by the operation that applies them.
class IncomingResourceCommon : public IncomingResourceBase {
  public:
    using Properties =
        std::unordered_map<PropertyName, std::unique_ptr<ResourceProperty>, PropertyNameHash>;

    bool IsFileResource() const override { return false; }

    // The decoded value, or null.
    const ResourceProperty* GetProperty(const PropertyName& name) const;
    const Properties& GetProperties() const { return properties_; }
    // Hands a value over to the caller; null when absent.
    std::unique_ptr<ResourceProperty> TakeProperty(const PropertyName& name);
    // Drops a value (an expert key refused on update, for example).
    void RemoveProperty(const PropertyName& name) { properties_.erase(name); }

    // Takes `value`. A second value for a name already held records
    // "resource.duplicate", "Duplicate property '<name>' defined", keeps the
    // first value and answers -1; 0 otherwise. A null value answers -1 and
    // records nothing (its creator already did).
    int InsertProperty(std::unique_ptr<ResourceProperty> value, RestErrorInfoStore& errors);

    // Setters: each creates the value (recording a parse or range error and
    // answering -1 when that fails) and inserts it. The text forms parse
    // configuration-file text.
    int SetBooleanProperty(const PropertyName& name, bool value, RestErrorInfoStore& errors);
    int SetBooleanProperty(const PropertyName& name, std::string_view text,
                           RestErrorInfoStore& errors);
    int SetIntProperty(const PropertyName& name, int64_t value, RestErrorInfoStore& errors);
    int SetIntProperty(const PropertyName& name, std::string_view text, RestErrorInfoStore& errors);
    // Signed input so that a negative value is reported as such.
    int SetUIntProperty(const PropertyName& name, int64_t value, RestErrorInfoStore& errors);
    int SetUIntProperty(const PropertyName& name, std::string_view text,
                        RestErrorInfoStore& errors);
    // For "unsigned integer64" properties; a negative value records
    // "uint.negative".
    int SetUInt64Property(const PropertyName& name, int64_t value, RestErrorInfoStore& errors);
    int SetFloatProperty(const PropertyName& name, double value, RestErrorInfoStore& errors);
    int SetFloatProperty(const PropertyName& name, std::string_view text,
                         RestErrorInfoStore& errors);
    // A decoded text value: a freeform string, password, reference, date,
    // const-string or plain string as the property's type says (plain
    // string when the type is not one of those). Freeform text is kept as it
    // is; the others refuse a line feed and lose surrounding blanks.
    int SetStringProperty(const PropertyName& name, std::string_view value,
                          RestErrorInfoStore& errors);
    int SetPasswordProperty(const PropertyName& name, std::string_view value,
                            RestErrorInfoStore& errors);
    int SetFreeformStringProperty(const PropertyName& name, std::string_view value,
                                  RestErrorInfoStore& errors);
    // The identifier of an enumeration value; whether it is allowed is
    // checked by the property's validator.
    int SetEnumProperty(const PropertyName& name, std::string_view id, RestErrorInfoStore& errors);
    // Insert an empty list or set and answer it for the caller to fill; null
    // (with "resource.duplicate" recorded) when the name is already held.
    ListProperty* SetListProperty(const PropertyName& name, RestErrorInfoStore& errors);
    SetProperty* SetSetProperty(const PropertyName& name, RestErrorInfoStore& errors);
    // Copies `rows` into a table value. Every field of every row must be a
    // field of the table's metadata; otherwise records "table.unknown_fields"
    // and answers -1 without inserting.
    int SetTableProperty(const PropertyName& name, const std::vector<const TableEntry*>& rows,
                         RestErrorInfoStore& errors);

  protected:
    IncomingResourceCommon() = default;
    explicit IncomingResourceCommon(std::string_view name) : IncomingResourceBase(name) {}

    Properties properties_;
};

// A property document for one object of a configuration type.
class IncomingResource : public IncomingResourceCommon {
  public:
    // `metadata` must not be null and must outlive this object (schemas live
    // as long as the process).
    IncomingResource(std::string_view name, const ConfigMetadata* metadata);

    const ConfigMetadata* GetMetadata() const override { return metadata_; }
    PropertyType GetPropertyType(const PropertyName& name) const override;
    PropertyType GetPropertySubType(const PropertyName& name) const override;
    const PropertyMetadata* GetConfigMetadata(const PropertyName& name) const override;

    // Completes the document: every property of the schema that it does not
    // set gets a copy of `existing`'s value (a modify; `existing` may be
    // null), else the schema's default, else "property.no_default",
    // "Property is not set and has no default value" is recorded. Answers
    // the number of properties recorded as missing.
    int AddMissingProperties(const Resource* existing, RestErrorInfoStore& errors);

  private:
    const ConfigMetadata* metadata_;
};

// One row of a table property being decoded. Property names are those of
// the table's fields: the table's section and key with the field name as
// sub-key.
class IncomingTableResource : public IncomingResourceCommon {
  public:
    // `table` must outlive this object.
    explicit IncomingTableResource(const PropertyMetadataTable& table);

    PropertyType GetPropertyType(const PropertyName& name) const override;
    PropertyType GetPropertySubType(const PropertyName& name) const override;
    const PropertyMetadata* GetConfigMetadata(const PropertyName& name) const override;

    // Moves the decoded fields into `row` and completes it: a field the row
    // lacks gets the field's default, or "table.no_default", "Table field
    // '<field>' is not set and has no default value" is recorded under the
    // field's name. `table_name` is the table property's name. Answers the
    // number of fields recorded as missing.
    int AddMissingTableProperties(const PropertyName& table_name, TableEntry* row,
                                  RestErrorInfoStore& errors);

  private:
    const PropertyMetadataTable& table_;
};

// A raw file body. The received bytes are in a temporary file that is
// removed with this object unless ReleaseFile() handed it over.
class IncomingRawResource : public IncomingResourceBase {
  public:
    IncomingRawResource() = default;
    explicit IncomingRawResource(std::string_view name) : IncomingResourceBase(name) {}
    ~IncomingRawResource() override;

    bool IsFileResource() const override { return true; }

    const std::string& GetTmpFilename() const { return tmp_filename_; }
    void SetTmpFilename(std::string_view path) { tmp_filename_ = path; }
    // Seconds since the epoch to give the stored file; 0 when not set.
    int GetMTime() const { return mtime_; }
    void SetModificationTime(int mtime) { mtime_ = mtime; }
    // The caller now owns the temporary file (it is not removed here).
    void ReleaseFile() { released_ = true; }

  private:
    std::string tmp_filename_;
    int mtime_ = 0;
    bool released_ = false;
};

}  // namespace vorn
