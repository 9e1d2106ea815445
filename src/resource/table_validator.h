// The validator of table properties: rows keyed by a primary-key field.
// A table is first checked for shape (every row has a non-empty, unique
// string primary key); a malformed table is refused with one error for the
// whole property. Otherwise every field of every row is judged by its own
// field metadata (PropertyMetadata::Validate), and the cells that fail are
// gathered into one RestTableError attached to the table property.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resource/validator.h"

namespace vorn {

class PropertyMetadataTable;

class TableValidator : public ValidatorBase {
  public:
    // `metadata` is not owned and must outlive the validator; its fields
    // are read at validation time.
    explicit TableValidator(const PropertyMetadataTable* metadata) : metadata_(metadata) {}

    Future<bool>* ValidateInternal(const ResourceProperty& value, const Resource& owner,
                                   RestErrorInfoStore* errors, Queue& queue) const override;

    // True when every row defines the primary key as a non-empty string and
    // no two rows share one; otherwise false with the error id and text.
    bool IsTableWellFormed(const TableProperty& table, std::string& id, std::string& text) const;

  private:
    const PropertyMetadataTable* metadata_;
};

// The per-cell validations of one table: each cell judges into a store of
// its own, so that cells of different rows never overwrite each other.
class AggregateTableResult : public AggregateResult {
  public:
    AggregateTableResult(const ValidatorBase& validator, const ResourceProperty& value,
                         RestErrorInfoStore* errors);

    // Adds the validation of one cell; the future is started with this one.
    // Returns the store the cell's validation must record into.
    RestErrorInfoStore* AddCell(std::string_view row_key, std::string_view field);
    void AddCellFuture(Future<bool>* future);
    // Records a cell whose field the table does not know.
    void AddUnknownField(std::string_view row_key, std::string_view field, std::string_view text);

  protected:
    void AllSubFuturesFinished() override;

  private:
    struct Cell {
        std::string row_key;
        std::string field;
        std::unique_ptr<RestErrorInfoStore> errors;
    };
    std::vector<Cell> cells_;
    RestTableError table_error_;
};

}  // namespace vorn
