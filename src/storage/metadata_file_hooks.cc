/*
 * Keeps a key pair's certificate, signing request and private key in files of their own beside the
 * object's file, and hands each read, write or delete back as a future. ForProperty picks one of
 * three process-wide hook instances from the property's "file_hook" data item. A write hands the
 * work to a FutureSslCertFileWriteOp, which drives the disk writer and, once it succeeds, returns
 * the "basic" properties that record how the files were written. Reads happen at once through
 * ReadKeyResource and return an already completed Promise. Deletes also return a completed
 * Promise. Failures that happen before any work comes back as a FailedHookFuture.
 */
#include "storage/metadata_file_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resource/config_metadata.h"
#include "resource/json_format.h"
#include "resource/property_metadata.h"
#include "resource/resource_property.h"
#include "storage/resource_config.h"

namespace vorn {

namespace {

// A hook's future that has failed before any work: it reports on the next
// turn of the queue, as every future does.
class FailedHookFuture : public Future<FileHookResult> {
  public:
    FailedHookFuture(int code, std::string message) : code_(code), message_(std::move(message)) {}

  protected:
    // The failure is only reported once the caller starts the future, not at construction, so
    // callers handle every hook future the same way.
    void StartWork() override { Fail(code_, message_); }

  private:
    int code_;
    std::string message_;
};

// The text of a property value as given in a document.
std::string ValueText(const ResourceProperty& value) {
    // Only the two string property kinds carry text; any other kind yields an empty string, so an
    // empty file is written.
    if (const auto* text = dynamic_cast<const FreeformStringProperty*>(&value))
        return text->GetValue();
    if (const auto* text = dynamic_cast<const StringProperty*>(&value)) return text->GetValue();
    return {};
}

}  // namespace

const MetadataFileHookBase* MetadataFileHookBase::ForProperty(const PropertyMetadata& metadata) {
    // Function-local statics: the three hooks are built once, on first use, and the pointers
    // returned stay valid for the rest of the process.
    static const MetadataFileHookSslCert certificate("public", 0644);
    static const MetadataFileHookSslCert request("request", 0644, true);
    static const MetadataFileHookSslPrivateCert private_key;
    std::string kind;
    // A nonzero answer means the property has no "file_hook" item, so it is kept in the object's
    // own file and gets no hook.
    if (metadata.GetDynamicDataItem("file_hook", kind) != 0) return nullptr;
    if (kind == "public") return &certificate;
    if (kind == "request") return &request;
    if (kind == "private") return &private_key;
    return nullptr;
}

// ---- MetadataFileHookSslCert ----

void MetadataFileHookSslCert::GenerateFilename(const ResourceConfig& object,
                                               std::string& out) const {
    // For an object file "D/N" and kind "public" the name is "D/N.public".
    out = object.GetFilePath() + "." + kind_;
}

Future<FileHookResult>* MetadataFileHookSslCert::Write(const PropertyMetadata&,
                                                       const ResourceProperty& value,
                                                       const ResourceConfig& object,
                                                       const DaemonContext& ctx) const {
    std::string path;
    GenerateFilename(object, path);
    return new FutureSslCertFileWriteOp(ctx, std::move(path), ValueText(value), mode_,
                                        object.GetConfigMetadata());
}

Future<FileHookResult>* MetadataFileHookSslCert::Read(const PropertyMetadata& metadata,
                                                      const ResourceConfig& object) const {
    std::string path, text, error;
    GenerateFilename(object, path);
    // True only for an optional hook (the signing request) whose file is reported missing with
    // ENOENT. The read is then skipped and the text stays empty. A file that exists but cannot be
    // opened still fails.
    const bool absent_ok = optional_ && access(path.c_str(), F_OK) != 0 && errno == ENOENT;
    if (!absent_ok && MetadataSSLHooksUtils::ReadKeyResource(path, text, error) != 0)
        return new FailedHookFuture(1, error);
    auto result = std::make_shared<MetadataFileHookFutureResult>();
    RestErrorInfoStore errors;
    result->AddProperty(
        FreeformStringProperty::CreateValue(metadata.GetName(), Shown(std::move(text)), errors));
    return new Promise<FileHookResult>(std::move(result));
}

Future<FileHookResult>* MetadataFileHookSslCert::Delete(const PropertyMetadata&,
                                                        const ResourceConfig& object) const {
    std::string path;
    GenerateFilename(object, path);
    // A file that is not there (a key pair without a signing request) is
    // as good as deleted.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return new FailedHookFuture(1, strerror(errno));
    return new Promise<FileHookResult>(std::make_shared<MetadataFileHookFutureResult>());
}

std::string MetadataFileHookSslPrivateCert::Shown(std::string) const {
    return std::string(kPasswordMask);
}

// ---- FutureSslCertFileWriteOp ----

FutureSslCertFileWriteOp::FutureSslCertFileWriteOp(const DaemonContext& ctx, std::string path,
                                                   std::string content, mode_t mode,
                                                   const ConfigMetadata* metadata)
    : ctx_(ctx),
      path_(std::move(path)),
      content_(std::move(content)),
      mode_(mode),
      metadata_(metadata) {}

void FutureSslCertFileWriteOp::StartWork() {
    DiskWriter* writer = DiskWriter::WriteFile(ctx_, path_, content_);
    writer->SetFileMode(mode_);
    writer->RegisterAndStart(*ctx_.queue, this);
}

void FutureSslCertFileWriteOp::FutureComplete(const Future<WriteSuccess>&, int,
                                              const WriteSuccess&) {
    auto result = std::make_shared<MetadataFileHookFutureResult>();
    ProduceReturnProperty(metadata_, *result);
    Complete(std::move(result));
}

void FutureSslCertFileWriteOp::FutureFailed(const Future<WriteSuccess>&, int, int code,
                                            std::string_view message) {
    // With a writer message "disk full" the failure reads "Failed to write certificate: disk
    // full".
    Fail(code, std::string("Failed to ") + "write" + " certificate: " + std::string(message));
}

void FutureSslCertFileWriteOp::ProduceReturnProperty(const ConfigMetadata* metadata,
                                                     MetadataFileHookFutureResult& out) {
    if (!metadata) return;
    static const struct {
        std::string_view key, text;
    } kValues[] = {{"createdvia", "REST API"}, {"protection", "file"}, {"managed", "no"}};
    for (const auto& value : kValues) {
        const PropertyMetadata* meta = metadata->GetProperty(PropertyName("basic", value.key));
        if (!meta) continue;
        RestErrorInfoStore errors;
        if (auto property = meta->Create(value.text, errors)) out.AddProperty(std::move(property));
    }
}

// ---- MetadataSSLHooksUtils ----

int MetadataSSLHooksUtils::ReadKeyResource(const std::string& path, std::string& text,
                                           std::string& error) {
    // O_CLOEXEC keeps the descriptor from leaking into child processes started while the file is
    // open.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "Failed to read certificate";
        return -1;
    }
    text.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            error = "Failed to read certificate";
            return -1;
        }
        // End of file. An empty file returns 0 with empty text.
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    close(fd);
    return 0;
}

}  // namespace vorn
