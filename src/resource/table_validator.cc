/*
 * Validates table properties in two phases. IsTableWellFormed checks each row's primary key, then
 * collects duplicate keys; any failure gives a single verdict for the whole table and starts no
 * cell checks. Otherwise ValidateInternal fills an AggregateTableResult, which gives each known
 * cell its own error store and sub-future, indexed by the cell's position in cells_. Unknown
 * fields go straight into the table error. When all sub-futures finish, each failing cell's first
 * message is copied into the table error, which reaches the caller's store only if something
 * failed.
 */
#include "resource/table_validator.h"

#include <set>

#include "foundation/fatal.h"
#include "resource/property_metadata.h"

namespace vorn {

bool TableValidator::IsTableWellFormed(const TableProperty& table, std::string& id,
                                       std::string& text) const {
    const std::string& key = metadata_->GetPrimaryKey();
    for (const auto& row : table.GetRows()) {
        const ResourceProperty* primary = row->GetField(key);
        if (!primary) {
            id = "table.missingprimarykey";
            text = "Value must be defined for field '" + key + "'";
            return false;
        }
        // The type is checked before GetStringValue is dereferenced, so the empty check only ever
        // reads a string property.
        if (primary->GetType() != PropertyType::kString) {
            id = "table.primarykeywrongtype";
            text = "Field '" + key + "' must be of type string";
            return false;
        }
        if (GetStringValue(*primary)->empty()) {
            id = "table.primarykeyempty";
            text = "Field '" + key + "' must not be empty";
            return false;
        }
    }
    // The first loop has already proven every key is a non-empty string, so this pass dereferences
    // without checks. `seen` spots repeats; `reported` lists each repeated key once. Keys a, b, a,
    // a give duplicates = "a".
    std::set<std::string> seen, reported;
    std::string duplicates;
    for (const auto& row : table.GetRows()) {
        const std::string& primary = *GetStringValue(*row->GetField(key));
        if (seen.insert(primary).second || !reported.insert(primary).second) continue;
        if (!duplicates.empty()) duplicates += ", ";
        duplicates += primary;
    }
    if (!duplicates.empty()) {
        id = "table.duplicateprimarykey";
        text = "Value for field '" + key + "' must be unique for each entry in '" +
               std::string(table.GetName().Key()) + "', " +
               "but the following duplicates were found: " + duplicates;
        return false;
    }
    return true;
}

Future<bool>* TableValidator::ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                               RestErrorInfoStore* errors, Queue& queue) const {
    if (value.GetDataType() != PropertyDataType::kTable)
        VORN_FATAL("Unhandled data type passed to validator");
    const auto& table = static_cast<const TableProperty&>(value);
    std::string id, text;
    // A malformed table fails here before any cell validation starts.
    if (!IsTableWellFormed(table, id, text)) return Verdict(false, value, errors, id, text);

    // Field names in GetFields order, used only in the unknown-field message.
    std::string known;
    for (const auto& [name, field] : metadata_->GetFields()) {
        if (!known.empty()) known += ", ";
        known += name;
    }
    auto* result = new AggregateTableResult(*this, value, errors);
    const std::string& key = metadata_->GetPrimaryKey();
    for (const auto& row : table.GetRows()) {
        const std::string& row_key = *GetStringValue(*row->GetField(key));
        // Cells enter in row order, then sorted field order; an unknown field gets no cell and no
        // future.
        for (const TableEntry::Field& field : row->GetSortedFields()) {
            const PropertyMetadata* meta = metadata_->GetField(field.name);
            if (!meta) {
                result->AddUnknownField(
                    row_key, field.name,
                    "The field " + field.name + " is unknown. Should be  " + "one of " + known);
                continue;
            }
            // AddCell must directly precede AddCellFuture, which indexes the future by the newest
            // cell.
            RestErrorInfoStore* cell = result->AddCell(row_key, field.name);
            result->AddCellFuture(meta->Validate(*field.value, owner, *cell, queue));
        }
    }
    return result;
}

// AggregateTableResult

AggregateTableResult::AggregateTableResult(const ValidatorBase& validator,
                                           const ResourceProperty& value,
                                           RestErrorInfoStore* errors)
    : AggregateResult(validator, value, errors), table_error_(value.GetName().Name()) {}

RestErrorInfoStore* AggregateTableResult::AddCell(std::string_view row_key,
                                                  std::string_view field) {
    // The store lives behind a unique_ptr, so the pointer handed out stays valid when cells_
    // grows.
    cells_.push_back(
        Cell{std::string(row_key), std::string(field), std::make_unique<RestErrorInfoStore>()});
    return cells_.back().errors.get();
}

void AggregateTableResult::AddCellFuture(Future<bool>* future) {
    AddSubFuture(future, static_cast<int>(cells_.size() - 1));
}

void AggregateTableResult::AddUnknownField(std::string_view row_key, std::string_view field,
                                           std::string_view text) {
    table_error_.AddFieldError(row_key, field, "table.unknownfield", text);
}

void AggregateTableResult::AllSubFuturesFinished() {
    std::vector<bool> verdicts;
    if (!CollectVerdicts(verdicts)) return;
    // Verdicts line up with cells_ through the index each sub-future was added with.
    for (size_t i = 0; i < verdicts.size(); ++i) {
        if (verdicts[i]) continue;
        const Cell& cell = cells_[i];
        const auto& entries = cell.errors->entries();
        if (entries.empty()) {
            // The field's validator said no without a message of its own.
            table_error_.AddFieldError(cell.row_key, cell.field, "validator.invalid",
                                       "The value is not valid.");
        } else {
            // Only the first entry, in the store's order, is carried over for the cell.
            const RestErrorInfo& info = *entries.begin()->second;
            table_error_.AddFieldError(cell.row_key, cell.field, info.id(), info.text());
        }
    }
    // Unknown fields were recorded here as well, so a table with an unknown field fails even when
    // every cell passed.
    if (table_error_.errors().empty()) {
        Finish(true);
        return;
    }
    // With no caller store, the table still fails but its error is not reported anywhere.
    if (errors()) errors()->AddTableError(table_error_);
    Finish(false);
}

}  // namespace vorn
