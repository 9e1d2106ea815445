/*
 * Parses a client's resource document with ParseJSONBody and then checks its outer shape. The top
 * value must be an object holding only "properties" and "metadata"; "properties" must be an
 * object, and each of its sections needs a non-empty name and an object value. root_ owns the
 * tree, and properties_ points into it.
 */
#include "resource/json_resource_body.h"

#include <string>

namespace vorn {

namespace {

// Sets both fields and answers -1, so each check can return it directly.
int SetError(JSONParseError& error, const char* id, std::string text) {
    error.id = id;
    error.text = std::move(text);
    return -1;
}

}  // namespace

int JSONResourceBody::Parse(std::string_view body, JSONParseError& error) {
    // Cleared first so that a failed Parse never leaves properties_ pointing into a replaced tree.
    properties_ = nullptr;
    root_ = ParseJSONBody(body, error);
    if (!root_) return -1;

    const KJSON_Hash* top = root_->GetHash();
    if (!top) return SetError(error, "json.wrong_type", "Expected JSON object");
    // Every top-level name is checked before "properties" is looked for, so {"x":1} reports the
    // unknown field rather than the missing one.
    for (const KJSON_Member& member : top->Members()) {
        if (member.name != "properties" && member.name != "metadata")
            return SetError(error, "json.field_unknown",
                            "Unexpected field '" + member.name + "' in main JSON object.");
    }

    const KJSON_Object* properties = top->GetChild("properties");
    if (!properties)
        return SetError(error, "json.missing_field",
                        "The field 'properties' was missing from the main JSON resource object");
    properties_ = properties->GetHash();
    if (!properties_)
        return SetError(error, "json.field_wrong_type", "Expected object for member 'properties'");

    for (const KJSON_Member& section : properties_->Members()) {
        if (section.name.empty()) {
            properties_ = nullptr;
            return SetError(error, "json.field_blank",
                            "There are blank fields in the 'properties' JSON object of this "
                            "resource.");
        }
        if (!section.value->GetHash()) {
            properties_ = nullptr;
            return SetError(
                error, "json.field_wrong_type",
                "The field 'properties' -> '" + section.name + "' was not a JSON structure");
        }
    }
    return 0;
}

}  // namespace vorn
