/*
 * Builds the information resource's three text values: the version and platform are set once at
 * construction from the build's branding, while the UUID starts empty and is filled by
 * LoadFromDisk. LoadFromDisk reads the installation's uuid file, trims it and swaps the property
 * only when the text differs, passing a one-change diff (a copy of the old value and the new one)
 * to the resource watchers. The schema is generated from the values and shared by every instance.
 */
#include "status/dynamic_information.h"

#include "foundation/branding.h"
#include "foundation/file_io.h"
#include "resource/config_metadata.h"
#include "resource/resource_property.h"
#include "storage/resource_watcher.h"

namespace vorn {

namespace {

PropertyName Name(std::string_view key) {
    return PropertyName("information", key);
}

// Strips blanks, tabs, CR and LF from both ends, so " ab\n" gives "ab"; an all-blank input gives
// "".
std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

DynamicInformationSingle::DynamicInformationSingle(std::string_view name, Resource* parent)
    : ResourceDynamic(name, parent, Read) {
    MutableProperties()[Name("tm_version")] =
        std::make_unique<StringProperty>(Name("tm_version"), Branding::GetFullVersion());
    MutableProperties()[Name("platform")] =
        std::make_unique<StringProperty>(Name("platform"), Branding::GetPlatform());
    MutableProperties()[Name("uuid")] = std::make_unique<StringProperty>(Name("uuid"), "");
}

Resource::DocumentSchema DynamicInformationSingle::GetDocumentSchema() const {
    // Written from the values: three texts.
    static ConfigMetadata* schema = [] {
        auto* metadata = new ConfigMetadata();
        metadata->SetWrap(false);
        metadata->GeneratePropertySections();
        return metadata;
    }();
    return {schema, "What the traffic manager is: its version, UUID and platform."};
}

void DynamicInformationSingle::LoadFromDisk(const std::string& home) {
    std::string text;
    ReadWholeFileOptions options;
    options.regular_only = true;
    options.max_size = 4096;
    // Any failed read clears whatever text it left, so the UUID becomes empty rather than partial.
    if (ReadWholeFile(home + "/brix/etc/uuid", text, options) != 0) text.clear();
    std::string uuid = Trim(std::move(text));
    auto& slot = MutableProperties()[Name("uuid")];
    const auto* old = static_cast<const StringProperty*>(slot.get());
    // An unchanged UUID makes no diff and tells no watcher.
    if (old != nullptr && old->GetValue() == uuid) return;
    ResourceDiff diff;
    diff.changes.push_back({Name("uuid"),
                            old ? std::shared_ptr<const ResourceProperty>(old->Copy()) : nullptr,
                            std::make_shared<StringProperty>(Name("uuid"), uuid)});
    // The diff takes its copy of the old value first, because replacing the slot frees the
    // property `old` points to.
    slot = std::make_unique<StringProperty>(Name("uuid"), uuid);
    ResourceWatcher::Notify(this, &diff);
}

const ResourceProperty* DynamicInformationSingle::GetInformationTmVersion() const {
    return GetProperty(Name("tm_version"));
}
const ResourceProperty* DynamicInformationSingle::GetInformationUuid() const {
    return GetProperty(Name("uuid"));
}
const ResourceProperty* DynamicInformationSingle::GetInformationPlatform() const {
    return GetProperty(Name("platform"));
}

}  // namespace vorn
