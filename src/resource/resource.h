// One node of the resource tree that the REST API exposes. Every node has a
// name under its parent, a kind (Type), a content kind (FileType), a mask of
// the operations it allows, its children and its property values. Storage,
// file, status, proxy and older-version nodes are subclasses.
//
// Ownership: a node constructed with a parent, or given one by SetParent or
// AdoptChild, is owned by that parent (it must come from `new` or a
// unique_ptr) and is destroyed with it. A detached node (null parent) is
// owned by whoever created it. Child names are unique: registering a node
// under a name another child holds destroys that other child.
//
// The tree is touched only from the main loop.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resource/property_name.h"
#include "resource/resource_path.h"

namespace vorn {

class ConfigMetadata;        // a type's schema (resource/config_metadata.h)
struct DaemonContext;        // the loop and settings the tree serves with
class HTTPContext;           // the request a node is asked to act for
class IncomingResourceBase;  // a decoded request body
class ResourceAction;
class ResourceActionCallback;
class ResourceProperty;  // a property value (resource/resource_property.h)
class Session;           // the authenticated user; null where none applies

// Hash and equality that let a table keyed by std::string be searched with
// a string_view without building a string.
struct TransparentStringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Resource {
  public:
    enum Type : int32_t {
        Plain = 0,      // plain directories
        Stored = 1,     // backed by configuration files or a remote proxy
        Dynamic = 2,    // runtime status and statistics
        Versioned = 3,  // view of an older API version
    };

    enum FileType : int32_t {
        FileDirectory = 0,
        FileConfig = 1,       // content is a set of properties
        FileRaw = 2,          // content is the bytes of a file
        FileRemoteProxy = 3,  // stands for a resource on another member
    };

    // Bits of the allowed-operations mask; the same bits as the privilege
    // set of a user's group.
    enum Operation : uint32_t {
        Read = 1,
        Create = 2,
        Modify = 4,
        Delete = 8,
    };
    static constexpr uint32_t kAllOperations = Read | Create | Modify | Delete;

    using Children = std::unordered_map<std::string, std::unique_ptr<Resource>,
                                        TransparentStringHash, std::equal_to<>>;
    // The node's own property values; the node owns them.
    using PropertyTable =
        std::unordered_map<PropertyName, std::unique_ptr<ResourceProperty>, PropertyNameHash>;

    // Registers the node in `parent`'s children when `parent` is not null;
    // the parent then owns it.
    Resource(std::string_view name, Resource* parent, Type type, FileType file_type,
             uint32_t allowed_operations);
    // Leaves the parent's table and destroys all children.
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // ---- Virtual operations ----

    // The child named `name`, or null.
    virtual Resource* GetChild(std::string_view name) const;
    virtual const Children& GetChildren() const;
    virtual const PropertyTable& GetProperties() const;
    // The value of the named property, or null.
    virtual ResourceProperty* GetProperty(const PropertyName& name) const;
    // Seconds since the epoch of the last change; 0 when unknown (no
    // Last-Modified header is sent then).
    virtual time_t GetMTime() const;
    virtual uint32_t GetAllowedOperations() const;
    // Whether the allowed mask has the operation's bit.
    virtual bool CanPerformOperation(Operation op) const;
    // An action for `op`: an ErrorOperation ("resource.invalid_operation")
    // when the mask lacks the bit, else CreateOperationAction.
    virtual std::unique_ptr<ResourceAction> GetActionToPerform(Operation op,
                                                               IncomingResourceBase* incoming,
                                                               ResourceActionCallback* callback,
                                                               const Session* session,
                                                               const HTTPContext* context);
    // The permission section checked for the user's group; empty here.
    virtual std::string GetPermissionRequired() const;
    // The node this one stands for (one hop); null for a node that is not a
    // link, and for a link whose target does not resolve.
    virtual Resource* GetSymlinkResource() const;
    // Follows links from this node to the first node that is not a link.
    // Null when a link on the way does not resolve, or after
    // kMaxSymlinkHops hops (chains that long are taken as cycles).
    virtual Resource* GetSymlinkedRealResource() const;
    // Child names in ascending byte order; built on first use after the
    // child set changed.
    virtual const std::vector<std::string>& GetChildSortCache() const;
    // Content types accepted for a raw body; none here.
    virtual std::vector<std::string> GetAllowedRawTypes() const;
    // Whether POST may create a child here; false unless overridden.
    virtual bool IsPostAllowed(const HTTPContext* context) const;
    // The request that used this node has ended.
    virtual void RequestComplete();
    // Builds the action for an operation the mask allows. The base knows
    // only Read (a ReadOperation); any other operation reaching it is an
    // internal error, so a subclass that allows more must override this.
    virtual std::unique_ptr<ResourceAction> CreateOperationAction(Operation op,
                                                                  IncomingResourceBase* incoming,
                                                                  ResourceActionCallback* callback,
                                                                  const Session* session,
                                                                  const HTTPContext* context);
    // True for links, whose GetSymlinkResource may be null when dangling.
    virtual bool IsSymLink() const { return false; }

    // The schema that describes the node's GET document, with the text that
    // describes it: a configuration object's type, the member type of a
    // type directory. Rendering a document (and "?metadata") needs nothing
    // else of the node's class.
    struct DocumentSchema {
        const ConfigMetadata* metadata = nullptr;  // null: the node has none
        std::string description;
        // Whether "?metadata" shows the schema; the views of older API
        // versions render with theirs but do not serve it.
        bool schema_served = true;
        // The schema "?metadata" shows when it is not the one the document
        // is written by (a numbered series is written from its values, but
        // its type has a schema of its own); null: `metadata`.
        const ConfigMetadata* shown = nullptr;
    };
    virtual DocumentSchema GetDocumentSchema() const { return {}; }

    // ---- Non-virtual operations ----

    const std::string& GetName() const { return name_; }
    Resource* GetParent() const { return parent_; }
    Type GetType() const { return type_; }
    FileType GetFileType() const { return file_type_; }
    bool IsDirectory() const { return file_type_ == FileDirectory; }
    bool IsListed() const { return listed_; }
    void SetListed(bool listed) { listed_ = listed; }
    void SetAllowedOperations(uint32_t ops) { allowed_operations_ = ops; }

    // The node's own path, from the topmost ancestor, all resolved.
    ResourcePath GetPath() const;

    // The daemon context of the tree the node hangs in: the one given to its
    // topmost ancestor (whoever builds the tree gives it there), or null.
    // Nodes that wait for futures, write files or run the loop find the
    // loop through it.
    const DaemonContext* GetDaemonContext() const;
    void SetDaemonContext(const DaemonContext* context) { daemon_context_ = context; }

    // Moves the node to the new name within its parent.
    void SetName(std::string_view name);
    // Moves the node (and its ownership) to another parent; null detaches
    // it, handing ownership to the caller. Making a node its own ancestor
    // is an internal error.
    void SetParent(Resource* parent);
    // Takes `child` as a child under its own name; answers the raw pointer.
    Resource* AdoptChild(std::unique_ptr<Resource> child);
    // Leaves the parent and answers the node, now owned by the caller; null
    // (and nothing changes) for a node without a parent.
    std::unique_ptr<Resource> Detach();

    void SetMTime(time_t mtime) { mtime_ = mtime; }
    // Destroys the named child and its subtree; nothing when absent.
    void DeleteChild(std::string_view name);
    // Destroys all children.
    void Clear();

    // Debug text: "Resource '<name>' - <file type>\n" then
    // " - Child '<name>'\n" per child in name order.
    std::string Dump() const;

    // "Directory", "File - config", "File - raw", "Remote Proxy"; null for
    // any other value.
    static const char* FileTypeToString(FileType type);

    static constexpr int kMaxSymlinkHops = 255;

  protected:
    PropertyTable& MutableProperties() { return properties_; }

  private:
    void Register();
    void Unregister();

    std::string name_;
    PropertyTable properties_;
    Resource* parent_ = nullptr;
    Type type_;
    FileType file_type_;
    uint32_t allowed_operations_;
    Children children_;
    time_t mtime_ = 0;
    bool listed_ = true;
    const DaemonContext* daemon_context_ = nullptr;  // meaningful on the topmost node
    mutable std::vector<std::string> sort_cache_;
};

}  // namespace vorn
