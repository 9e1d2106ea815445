// Writing property values as text: ConfigFileEncoder gives the form stored
// in configuration files, DiffEncoder the form used in change descriptions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "resource/resource_property.h"

namespace vorn {

class PropertyMetadata;
class PropertyMetadataTable;

class ConfigFileEncoder {
  public:
    // Appends the file text of `value`, chosen by the metadata's type (by the
    // value's own type when `metadata` is null or disagrees with the value):
    //   boolean             "yes" / "no"
    //   integers            decimal
    //   float               "%f" when that reads back as the same number,
    //                       else the shortest text that does
    //   string, password,   the text as it is
    //   reference
    //   freeform string     percent-encoded, "&" for each line break
    //   enumeration         the stored form of the chosen value (the
    //                       identifier itself when the schema lacks it)
    //   list, set           escaped elements joined by one space
    // Tables are written row by row (EncodeTable); dates, const-strings and
    // placeholders have no file form: asking for one is an internal fatal
    // error.
    static void EncodeProperty(const ResourceProperty& value, const PropertyMetadata* metadata,
                               std::string& out);

    // Appends the file entries of a table, one per row and field: every
    // field of the schema other than the primary key is written for every
    // row (its default when the row lacks it), so a row always leaves a trace
    // in the file. Rows without a primary key cannot be stored and are
    // skipped.
    static void EncodeTable(const TableProperty& table, const PropertyMetadataTable& metadata,
                            std::vector<std::pair<std::string, std::string>>& out);
};

class DiffEncoder {
  public:
    // Lists and sets as "[a, b]"; tables, passwords (whose text must not
    // reach logs) and kinds without a file form as their debug text;
    // everything else as in the file. Never fatal.
    static void EncodeProperty(const ResourceProperty& value, const PropertyMetadata* metadata,
                               std::string& out);
};

}  // namespace vorn
