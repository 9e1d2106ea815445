// The JSON form of configuration objects: decoding a request body into an
// incoming resource, and writing an object's properties document
//   {"properties":{"<section>":{"<key>":<value>,...},...}}
// (without the "properties" wrap for schemas that do not ask for it).
#pragma once

#include <string>
#include <string_view>

#include "foundation/rest_error.h"
#include "resource/config_metadata.h"
#include "resource/json_writer.h"
#include "resource/key_selector.h"
#include "resource/kjson_object.h"
#include "resource/property_name.h"
#include "resource/resource_property.h"

namespace vorn {

class IncomingResourceBase;
class IncomingResourceCommon;
class Resource;

// What a document shows for a password that is set.
inline constexpr std::string_view kPasswordMask = "********";

class JSONFormat {
  public:
    // Removes the passwords that a client sent back as the mask it was
    // shown, so that they keep their stored value (a new object gets the
    // default).
    static void DropUnchangedPasswords(IncomingResourceCommon& incoming);

    // ---- Decoding ----

    // Fills `incoming` (a property document) from `body`. 0 on success; -1
    // with `error` set otherwise. The shape of the document is checked first
    // and its first fault answered at once ("json.parse_error",
    // "json.wrong_type", "json.field_unknown", "json.missing_field",
    // "json.field_wrong_type", "json.field_blank"); then every property is
    // decoded, and the errors of single properties are collected, so that
    // one failure reports them all as "resource.validation_error" with the
    // store attached. Values that decoded stay in `incoming` either way.
    int Deserialise(std::string_view body, IncomingResourceBase* incoming, RestError& error) const;

    // Decodes one property value by the type the incoming resource gives the
    // name and hands it to the matching setter. Every decoder answers 0, or
    // -1 with an error recorded under the property's name.
    static int DeserialiseProperty(IncomingResourceCommon* incoming, const PropertyName& name,
                                   const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseBoolean(IncomingResourceCommon* incoming, const PropertyName& name,
                                  const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseString(IncomingResourceCommon* incoming, const PropertyName& name,
                                 const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseInt(IncomingResourceCommon* incoming, const PropertyName& name,
                              const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseUInt(IncomingResourceCommon* incoming, const PropertyName& name,
                               const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseUInt64(IncomingResourceCommon* incoming, const PropertyName& name,
                                 const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseFloat(IncomingResourceCommon* incoming, const PropertyName& name,
                                const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseEnum(IncomingResourceCommon* incoming, const PropertyName& name,
                               const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseList(IncomingResourceCommon* incoming, const PropertyName& name,
                               const KJSON_Object& value, RestErrorInfoStore& errors);
    static int DeserialiseSet(IncomingResourceCommon* incoming, const PropertyName& name,
                              const KJSON_Object& value, RestErrorInfoStore& errors);
    // Rows are identified in errors by their primary-key value, or as
    // "Table row <n> (has no primary key)" / "(has an empty primary key)"
    // with n counted from 1. Field errors are gathered into one table error
    // under the table's name.
    static int DeserialiseTable(IncomingResourceCommon* incoming, const PropertyName& name,
                                const KJSON_Object& value, RestErrorInfoStore& errors);
    // Records "json.wrong_type", "The value is the wrong type. Expected value
    // of type <expected>"; always -1.
    static int TypeError(const PropertyName& name, const char* expected,
                         RestErrorInfoStore& errors);

    // ---- Encoding ----

    // Appends the members of `resource`'s properties document (no enclosing
    // braces): with the schema's wrap flag, one member "properties" holding
    // an object per section; without it, the section members themselves.
    // The schema is that of the holding directory's children; with none,
    // nothing is written. Only FileConfig resources have a document.
    void SerialiseProperties(const Resource& resource, std::string& out,
                             const KeySelector& keys) const;
    // The same with the schema given (null writes nothing).
    void SerialiseProperties(const Resource& resource, const ConfigMetadata* metadata,
                             std::string& out, const KeySelector& keys) const;
    // The whole document of a configuration object: {<properties document>}.
    void Serialise(const Resource& resource, const ConfigMetadata* metadata, std::string& out,
                   const KeySelector& keys) const;

    // The sections object, walking the schema's names in output order. A
    // section is opened even when none of its keys is then written; names
    // the resource has no value for are skipped, expert names unless `keys`
    // selects them.
    void SerializePropertiesByMetadata(JSONWriter& writer, const Resource& resource,
                                       const ConfigMetadata& metadata,
                                       const KeySelector& keys) const;
    // The sections object built from the resource's own values, for a
    // schema that lists no names; sorted as schema names are.
    void SerializePropertiesByResource(JSONWriter& writer, const Resource& resource,
                                       const ConfigMetadata& metadata,
                                       const KeySelector& keys) const;
    // `"<key>":<value>` of one property.
    void SerialiseProperty(JSONWriter& writer, std::string_view key, const ResourceProperty& value,
                           const PropertyMetadata* metadata, const KeySelector& keys) const;
};

}  // namespace vorn
