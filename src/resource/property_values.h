// Typed reads of property values from anything that answers
// GetProperty(const PropertyName&) with a property pointer or null (a
// Resource, an incoming document, a test table). Each read answers the zero
// value when the property is absent or holds another kind of value, so
// generated getters never fail.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "resource/resource_property.h"

namespace vorn {

namespace property_values_detail {
inline const std::string kEmptyString;
inline const std::vector<std::string> kEmptyList;
inline const std::set<std::string> kEmptySet;
}  // namespace property_values_detail

template <typename Source>
bool GetBoolValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const BooleanProperty*>(source.GetProperty(name));
    return p ? p->GetValue() : false;
}

// Integer and unsigned integer properties alike.
template <typename Source>
int64_t GetIntValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const ResourcePropertyImpl<int64_t>*>(source.GetProperty(name));
    return p ? p->GetValue() : 0;
}

template <typename Source>
uint64_t GetUInt64Value(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const UInt64Property*>(source.GetProperty(name));
    return p ? p->GetValue() : 0;
}

template <typename Source>
double GetFloatValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const FloatProperty*>(source.GetProperty(name));
    return p ? p->GetValue() : 0.0;
}

template <typename Source>
uint32_t GetDateValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const DateProperty*>(source.GetProperty(name));
    return p ? p->GetValue() : 0;
}

// Strings, passwords, freeform text, enumeration identifiers, references
// and const-strings.
template <typename Source>
const std::string& GetTextValue(const Source& source, const PropertyName& name) {
    const ResourceProperty* p = source.GetProperty(name);
    const std::string* s = p ? GetStringValue(*p) : nullptr;
    return s ? *s : property_values_detail::kEmptyString;
}

template <typename Source>
const std::vector<std::string>& GetListValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const ListProperty*>(source.GetProperty(name));
    return p ? p->GetValue() : property_values_detail::kEmptyList;
}

template <typename Source>
const std::set<std::string>& GetSetValue(const Source& source, const PropertyName& name) {
    const auto* p = dynamic_cast<const SetProperty*>(source.GetProperty(name));
    return p ? p->GetValue() : property_values_detail::kEmptySet;
}

// Null when absent.
template <typename Source>
const TableProperty* GetTableValue(const Source& source, const PropertyName& name) {
    return dynamic_cast<const TableProperty*>(source.GetProperty(name));
}

}  // namespace vorn
