// A small counter schema for the status tests, shaped like the generated
// ones: base_oid on the type; oid, oid_type and only_32bit on each counter.
#pragma once

#include <memory>
#include <string_view>

#include "resource/config_metadata.h"
#include "resource/property_metadata.h"

namespace vorn {

struct CounterSchemaFixture {
    // Base of every counter OID in metadata. Oid() below joins it with a column and an index.
    static constexpr std::string_view kBaseOid = "1.3.6.1.4.1.7146.1.2.3";

    // The property metadata built in the constructor is given these names' addresses. The names
    // are therefore declared before metadata and series, so they are destroyed after them.
    const PropertyName algorithm{"statistics", "algorithm"};
    const PropertyName nodes{"statistics", "nodes"};
    const PropertyName bytes_in{"statistics", "bytes_in"};
    const PropertyName bytes_in_lo{"statistics", "bytes_in_lo"};
    const PropertyName mean_time{"statistics", "mean_time"};
    const PropertyName label{"statistics", "label"};
    const PropertyName value{"statistics", "value"};

    ConfigMetadata metadata;  // the named counters above but `value`
    ConfigMetadata series;    // one counter, `value`: a numbered series

    CounterSchemaFixture() {
        metadata.SetWrap(false);
        metadata.SetResourceDataItem("base_oid", kBaseOid);
        // An enum counter whose reply value is a number. 1 and 2 map to these names, and any other
        // number, such as 9, is not a valid value.
        auto algo = std::make_unique<PropertyMetadataEnum>(&algorithm, "algorithm", "",
                                                           PropertyDataType::kPropInt);
        algo->AddValue(
            std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>("roundrobin", "", int64_t(1)),
            false);
        algo->AddValue(std::make_unique<PropertyMetadataEnumValueImpl<int64_t>>(
                           "weightedRoundRobin", "", int64_t(2)),
                       false);
        Add(metadata, std::move(algo), "2", "INTEGER");
        Add(metadata,
            std::make_unique<PropertyMetadataInt>(&nodes, "nodes", "", PropertyType::kInteger,
                                                  std::nullopt, 0, 0),
            "3", "Integer32");
        Add(metadata,
            std::make_unique<PropertyMetadataUInt64>(
                &bytes_in, "bytes_in", "", PropertyType::kUnsignedInteger64, std::nullopt, 0, 0),
            "33", "Counter64");
        // Marked only_32bit, so it is left out of a request unless 32-bit counters are asked for.
        Add(metadata,
            std::make_unique<PropertyMetadataInt>(&bytes_in_lo, "bytes_in_lo", "",
                                                  PropertyType::kUnsignedInteger, std::nullopt, 0,
                                                  0),
            "6", "Counter32", true);
        Add(metadata,
            std::make_unique<PropertyMetadataInt>(
                &mean_time, "mean_time", "", PropertyType::kUnsignedInteger, std::nullopt, 0, 0),
            "12", "GaugeMEAN");
        Add(metadata,
            std::make_unique<PropertyMetadataString>(&label, "label", "", PropertyType::kString,
                                                     std::nullopt),
            "40", "OCTET STRING");
        metadata.GeneratePropertySections();

        series.SetWrap(false);
        // series has a different base, so Oid() does not build its OIDs.
        series.SetResourceDataItem("base_oid", "1.3.6.1.4.1.7146.1.2.9");
        Add(series,
            std::make_unique<PropertyMetadataInt>(&value, "value", "", PropertyType::kInteger,
                                                  std::nullopt, 0, 0),
            "2", "Integer32");
        series.GeneratePropertySections();
    }

    // The OID of a counter of `metadata` for an index.
    static std::string Oid(std::string_view column, std::string_view index) {
        // For example, Oid("33", "0") gives "1.3.6.1.4.1.7146.1.2.3.33.0".
        return std::string(kBaseOid) + "." + std::string(column) + "." + std::string(index);
    }

  private:
    // Attaches the column and the type name as dynamic data items, then moves ownership of the
    // counter into `to`.
    static void Add(ConfigMetadata& to, std::unique_ptr<PropertyMetadata> counter,
                    std::string_view oid, std::string_view type, bool only_32bit = false) {
        counter->SetDynamicDataItem("oid", oid);
        counter->SetDynamicDataItem("oid_type", type);
        // A counter that is not 32-bit-only gets no only_32bit item at all, rather than one set to
        // "0".
        if (only_32bit) counter->SetDynamicDataItem("only_32bit", "1");
        to.AddProperty(std::move(counter));
    }
};

}  // namespace vorn
