// Turns the validators a schema names (ValidatorSpec: a class name, its
// settings as texts, nested validators) into configured validator objects,
// and installs them on the records of a schema.
//
// The names and settings accepted are those of the schema files
// (schema/README.md); anything else is refused with a text naming the
// validator and the setting. A validator is also refused where it could not
// judge the value it would be given (a text check on a number, an
// enumeration check on a property that is not an enumeration), so that a
// schema mistake shows when the schema is built rather than when a client
// sends a value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resource/property_metadata.h"
#include "resource/validator.h"

namespace vorn {

class ConfigMetadata;

// Builds the validator of `metadata` from `specs` (none gives null with an
// empty error). Several specs must all pass; they are combined so that the
// first that fails records its own message (SequenceValidator), not the
// anonymous message of an AndValidator. Every built
// validator has had CompleteSetup called. Returns null with `error` set
// when a spec is refused.
std::shared_ptr<ValidatorBase> BuildValidator(const std::vector<ValidatorSpec>& specs,
                                              const PropertyMetadata& metadata, std::string& error);

// (Re)installs the validators of every record of `metadata`, table fields
// included, from their specs. Records build their validators as their specs
// are added (PropertyMetadata::AddValidatorSpec) and tables carry their
// TableValidator from construction, so a schema built from specs is already
// complete; this walk serves schemas whose records were given specs some
// other way, and checks a whole schema at once. Returns 0, or -1 with one
// line per refused spec in `error` (those records then fail validation
// rather than accept anything).
int InstallValidators(ConfigMetadata& metadata, std::string& error);

}  // namespace vorn
