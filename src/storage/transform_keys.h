// Small operations on key/value tables that the transforms share: taking a
// key out, reading a list value, and the "<prefix><primary>!<field>" keys
// of per-row settings.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "storage/resource_config.h"

namespace vorn {

// Removes `key` from `table`; true (with its value in `value`) when it was
// there.
bool TakeStorageKey(StorageTable& table, std::string_view key, std::string& value);

// The elements of a list value. A value that is not a valid list (a lone
// opening quote at its end) gives no elements and a warning naming `key`.
std::vector<std::string> ReadListValue(std::string_view key, std::string_view value);

// Field name to value text, per row.
using RowFields = std::map<std::string, std::string>;
// Rows by decoded primary key, in primary-key order.
using StorageRows = std::map<std::string, RowFields>;

// Removes every key that begins with `prefix` and groups what follows: the
// text after the last "!" is the field, the text before it the primary key
// as stored (decoded here). Keys with nothing between the prefix and the
// last "!" are dropped.
StorageRows TakeRowKeys(StorageTable& table, std::string_view prefix);

// `prefix` + the stored form of `primary` + "!" + `field`: the primary key
// is percent-encoded as table primary keys are, so that a name with blanks
// still makes one word of the file.
std::string RowKey(std::string_view prefix, std::string_view primary, std::string_view field);

}  // namespace vorn
