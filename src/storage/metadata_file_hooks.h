// File hooks: properties of a key/value object that are kept in files of
// their own beside the object's file rather than in it. For an object N in
// the directory D the files are D/N.<kind>. A hook reads, writes and deletes
// its file and answers through a future, so that several files of one
// object are handled side by side.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/daemon_context.h"
#include "foundation/future.h"
#include "storage/disk_writer.h"

namespace vorn {

class ConfigMetadata;
class PropertyMetadata;
class Resource;
class ResourceConfig;
class ResourceProperty;

// The properties a hook hands back to the object after a read or a write.
struct MetadataFileHookFutureResult {
    std::vector<std::unique_ptr<ResourceProperty>> properties;
    void AddProperty(std::unique_ptr<ResourceProperty> value) {
        properties.push_back(std::move(value));
    }
};
using FileHookResult = std::shared_ptr<MetadataFileHookFutureResult>;

class MetadataFileHookBase {
  public:
    virtual ~MetadataFileHookBase() = default;
    // The file of property `name` (its metadata is `metadata`) of `object`.
    virtual void GenerateFilename(const ResourceConfig& object, std::string& out) const = 0;
    // Each answers a future for the caller to register with and start.
    virtual Future<FileHookResult>* Write(const PropertyMetadata& metadata,
                                          const ResourceProperty& value,
                                          const ResourceConfig& object,
                                          const DaemonContext& ctx) const = 0;
    virtual Future<FileHookResult>* Read(const PropertyMetadata& metadata,
                                         const ResourceConfig& object) const = 0;
    virtual Future<FileHookResult>* Delete(const PropertyMetadata& metadata,
                                           const ResourceConfig& object) const = 0;

    // The hook of a property: the one its "file_hook" data item names
    // ("public", "private", "request"); null for a property kept in the
    // object's own file.
    static const MetadataFileHookBase* ForProperty(const PropertyMetadata& metadata);
};

// Certificates and signing requests: the file holds the property's text as
// it was given, readable by every local program (mode 0644).
class MetadataFileHookSslCert : public MetadataFileHookBase {
  public:
    // `kind` is the file's extension; `mode` the file's permission bits.
    // An `optional` file (the signing request, which most key pairs do not
    // have) that does not exist reads as empty; any other missing file
    // fails the read.
    MetadataFileHookSslCert(std::string_view kind, mode_t mode, bool optional = false)
        : kind_(kind), mode_(mode), optional_(optional) {}
    void GenerateFilename(const ResourceConfig& object, std::string& out) const override;
    Future<FileHookResult>* Write(const PropertyMetadata& metadata, const ResourceProperty& value,
                                  const ResourceConfig& object,
                                  const DaemonContext& ctx) const override;
    Future<FileHookResult>* Read(const PropertyMetadata& metadata,
                                 const ResourceConfig& object) const override;
    Future<FileHookResult>* Delete(const PropertyMetadata& metadata,
                                   const ResourceConfig& object) const override;

  protected:
    // The value a read hands out for the file's text.
    virtual std::string Shown(std::string text) const { return text; }

  private:
    std::string kind_;
    mode_t mode_;
    bool optional_;
};

// The private key: its file is readable by its owner only (mode 0600), and
// a read hands out the password mask instead of the key, so that reading a
// key pair never carries the key away. The file is still read, so that a
// missing key is reported.
class MetadataFileHookSslPrivateCert : public MetadataFileHookSslCert {
  public:
    MetadataFileHookSslPrivateCert() : MetadataFileHookSslCert("private", 0600) {}

  protected:
    std::string Shown(std::string text) const override;
};

// Writes one certificate file through the disk writer; on success it hands
// back the three "basic" properties that record how the files were
// written; on failure it fails with "Failed to write certificate" and the
// writer's message.
class FutureSslCertFileWriteOp : public Future<FileHookResult>,
                                 public FutureCallback<WriteSuccess> {
  public:
    // `metadata` is the object's schema (it lives for the process).
    FutureSslCertFileWriteOp(const DaemonContext& ctx, std::string path, std::string content,
                             mode_t mode, const ConfigMetadata* metadata);
    void FutureComplete(const Future<WriteSuccess>&, int, const WriteSuccess&) override;
    void FutureFailed(const Future<WriteSuccess>&, int, int code,
                      std::string_view message) override;

    // The values recorded after a write: written "REST API", protection
    // "file" (the key is kept in a file, not in a security module), not
    // "managed" (an administrator supplied the files).
    static void ProduceReturnProperty(const ConfigMetadata* metadata,
                                      MetadataFileHookFutureResult& out);

  protected:
    void StartWork() override;

  private:
    const DaemonContext& ctx_;
    std::string path_;
    std::string content_;
    mode_t mode_;
    const ConfigMetadata* metadata_;
};

struct MetadataSSLHooksUtils {
    // Reads one certificate file whole. -1 with "Failed to read certificate"
    // in `error` when it is missing or unreadable.
    static int ReadKeyResource(const std::string& path, std::string& text, std::string& error);
};

}  // namespace vorn
