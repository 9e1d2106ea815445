// The outer shape of a resource document sent by a client:
//   {"properties": {"<section>": {"<key>": <value>, ...}, ...}}
// with an optional "metadata" member that is accepted and ignored. Checking
// the values against a schema is the decoder's work; this only parses the
// body and checks the shape, stopping at the first fault.
#pragma once

#include <memory>
#include <string_view>

#include "resource/json_parser.h"
#include "resource/kjson_object.h"

namespace vorn {

class JSONResourceBody {
  public:
    // 0 when `body` is a well-formed resource document; -1 with `error`
    // set otherwise. The errors, in the order they are checked:
    //   json.parse_error      the body is not JSON (see ParseJSONBody)
    //   json.wrong_type       the top value is not an object
    //   json.field_unknown    a top-level member other than the two above
    //   json.missing_field    no "properties" member
    //   json.field_wrong_type "properties", or one of its sections, is not
    //                         an object
    //   json.field_blank      a section with an empty name
    int Parse(std::string_view body, JSONParseError& error);

    // The sections, in document order; each value is an object whose
    // members are the section's keys. Valid only after Parse answered 0.
    const KJSON_Hash& Properties() const { return *properties_; }

  private:
    std::unique_ptr<KJSON_Object> root_;
    const KJSON_Hash* properties_ = nullptr;
};

}  // namespace vorn
