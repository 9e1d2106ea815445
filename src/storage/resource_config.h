// Configuration objects: a ResourceConfig is a node of the resource tree
// whose properties are kept in memory and mirrored in one key/value file.
// This file holds the object, its file format (LoadProperties /
// GetStorageData) and the future that validates and applies a new set of
// properties (ResourceUpdateFuture).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "foundation/rest_error.h"
#include "resource/resource_key_value.h"
#include "storage/resource_watcher.h"

namespace vorn {

class ConfigMetadata;
class PropertyMetadataTable;
class QueryParams;
class TableProperty;
class ResourceUpdateFuture;
class IncomingResourceCommon;

// File key to value text, in key order.
using StorageTable = std::map<std::string, std::string, std::less<>>;

// Rewrites the key/value table of a type between the file and the
// properties (types whose file layout differs from their schema).
class KeyValueTransform {
  public:
    virtual ~KeyValueTransform() = default;
    // After a file was parsed, before its keys are mapped to properties.
    virtual void AfterRead(StorageTable& table) const = 0;
    // After the properties were encoded, before the lines are written.
    virtual void BeforeWrite(StorageTable& table) const = 0;
};

// What ResourceUpdateFuture delivers (always as a completion, never as a
// future failure): on failure the error identifier, message and the
// per-property errors; on success the difference that was applied.
struct ValidationResult {
    bool ok = false;
    std::string error_id;
    std::string error_message;
    RestErrorInfoStore errors;
    ResourceDiff diff;

    // The error to send to the client (only meaningful when !ok).
    RestError ToRestError() const;
};

class ResourceConfig : public ResourceKeyValue {
  public:
    // `metadata` is the type's schema (not owned, lives for the process);
    // `path` the object's file. The node registers under `parent` when it
    // is not null.
    ResourceConfig(std::string_view name, std::string path, Resource* parent,
                   const ConfigMetadata* metadata,
                   uint32_t allowed_operations = Read | Modify | Delete);
    ~ResourceConfig() override;

    const ConfigMetadata* GetConfigMetadata() const { return metadata_; }
    // The object's type; a member of a type directory is described by its
    // directory, a single-file type by itself.
    DocumentSchema GetDocumentSchema() const override;
    const std::string& GetFilePath() const { return path_; }
    void SetFilePath(std::string path) { path_ = std::move(path); }
    // Not owned; null for types stored as they are.
    void SetTransform(const KeyValueTransform* transform) { transform_ = transform; }
    const KeyValueTransform* GetTransform() const { return transform_; }

    // Reads the object's file (`path`, or the object's own path when empty)
    // and loads it with LoadProperties. A missing or unreadable file gives
    // -1 with `error` set and leaves the object unchanged.
    int LoadFromDisk(const std::string& path, std::string& error);
    // Loads the text of the object's file: the lines become properties,
    // everything the file does not give takes its default, and the result
    // replaces the current properties (values that fail to parse or to
    // validate are reported in the log but do not stop the load). -1 with
    // `error` only when the object's path has no usable name.
    int LoadProperties(std::string_view text, std::string& error);
    // The text of the object's file: "<key>\t<value>\n" per stored
    // property, in key order; defaults are left out unless the schema says
    // they are always stored, and properties marked not stored never appear.
    void GetStorageData(std::string& out) const;
    // The entries of one table property, one per row and non-primary field.
    static void GetTableStorageData(const TableProperty& table,
                                    const PropertyMetadataTable& metadata, StorageTable& out);

    // Splits file text into key and value: lines at LF (a CR before the LF
    // is dropped as part of the line end); the key is the first run of
    // non-blank bytes, the value what follows the blanks after it; lines
    // that are blank or whose key starts with "#" are skipped; a later
    // duplicate key wins.
    static StorageTable ParseKeyValueText(std::string_view text);
    // Maps file entries to properties through the schema's storage keys,
    // grouping table keys into rows. Keys the schema does not know are
    // dropped; values that do not parse are recorded in `errors` and left
    // out.
    PropertyTable PropertiesFromStorage(const StorageTable& table,
                                        RestErrorInfoStore& errors) const;

    // A new future that validates `incoming` against this object and, on
    // success, applies it. `from_disk`: the values come from the file and
    // are applied even when some fail validation. `defaults_for_missing`:
    // properties the incoming set lacks take their defaults, not the
    // current values. `params` (may be null) gives the "expert_keys" that allow changing
    // expert properties; it must outlive the future. The caller starts it.
    ResourceUpdateFuture* ProcessProperties(PropertyTable incoming, const QueryParams* params,
                                            bool from_disk, bool defaults_for_missing);

    // The same for a decoded request body; its values are taken over.
    ResourceUpdateFuture* ProcessProperties(IncomingResourceCommon& incoming,
                                            const QueryParams* params, bool from_disk,
                                            bool defaults_for_missing);
    // Takes all values out of a decoded request body.
    static PropertyTable TakeIncomingProperties(IncomingResourceCommon& incoming);

    // Independent copies of the current values (for rollback).
    PropertyTable CopyProperties() const;
    // Replaces the properties, answers the difference, and (unless it is an
    // empty modification) tells the watchers.
    ResourceDiff ReplaceProperties(PropertyTable properties);

    // The permission section of the directory that holds the object.
    std::string GetPermissionRequired() const override;
    // Read, replace (ResourceFileEditOp) and delete (ResourceFileDeleteOp).
    std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                          IncomingResourceBase* incoming,
                                                          ResourceActionCallback* callback,
                                                          const Session* session,
                                                          const HTTPContext* context) override;

    // True for objects of the pools type, whose reads refresh the nodes'
    // source addresses (RefreshAndReadOperation).
    bool IsPool() const;

    // How the audit log names the object: "<type directory> > <name>" for a
    // member of a type directory, the name alone otherwise.
    std::string AuditName() const;

    // The context of the tree the object hangs in; an object outside any
    // daemon's tree cannot validate or write, which is an internal fatal
    // error.
    const DaemonContext& Context() const;

  private:
    std::string path_;
    const ConfigMetadata* metadata_;
    const KeyValueTransform* transform_ = nullptr;
};

// Validates an incoming set of properties against an object and applies it:
// completes the set from the current values or the defaults, refuses
// changes of expert properties that the request did not name in
// "expert_keys", runs the validators of every non-default value, and when
// all have answered either fails (resource.validation_error,
// internal.validation_error) or replaces the object's properties.
class ResourceUpdateFuture : public AllAggregateFuture<ValidationResult, bool> {
  public:
    ResourceUpdateFuture(ResourceConfig& target, Resource::PropertyTable incoming,
                         const QueryParams* params, bool from_disk, bool defaults_for_missing);

    bool FromDisk() const { return from_disk_; }
    const RestErrorInfoStore& Errors() const { return errors_; }

  protected:
    void StartWork() override;
    void AllSubFuturesFinished() override;

  private:
    void CompleteIncoming();
    void CheckAndValidate();
    void FailWith(std::string_view id, std::string_view message);

    ResourceConfig& target_;
    Resource::PropertyTable incoming_;
    const QueryParams* params_;
    bool from_disk_;
    bool defaults_for_missing_;
    RestErrorInfoStore errors_;
};

}  // namespace vorn
