// Request paths: the names of a path's segments, each resolved against the
// resource tree, and the text forms written in responses. A path holds names
// rather than pointers it can trust: nodes come and go while a connection
// holds its path, so every user re-resolves it (RefreshResources) first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class Resource;

// A path holds the root element and at most 29 named segments.
inline constexpr int kMaxPathElements = 30;

// Appends `in` with every byte outside the unreserved set (letters, digits,
// "-", ".", "_", "~") written as "%" and two upper-case hex digits.
void URLEncodeAppend(std::string_view in, std::string& out);
std::string URLEncode(std::string_view in);

// Decodes "%XX" escapes into `out` (replaced). 0 on success; -1 when a "%"
// is not followed by two hex digits, with `out` unspecified. "+" stays "+":
// paths and the query string use percent escapes only.
int URLUnescape(std::string_view in, std::string& out);

class ResourcePath {
  public:
    struct PathElement {
        std::string name;
        Resource* resource = nullptr;  // null while unresolved
    };

    ResourcePath() = default;
    // Copies take the names and re-resolve them from the same root; the
    // resolved pointers of the source may be stale.
    ResourcePath(const ResourcePath& other);
    ResourcePath& operator=(const ResourcePath& other);
    ResourcePath(ResourcePath&&) noexcept = default;
    ResourcePath& operator=(ResourcePath&&) noexcept = default;

    // Parses `text` (already URL-unescaped, without the query string) and
    // resolves it against `root` (null: nothing resolves).
    // Splits at every "/": the first piece is element 0 and gets the root;
    // a final "/" adds no element; an inner "//" gives an empty name that
    // never resolves. Fails on an empty text, on any non-empty piece that
    // begins with "." (so ".", ".." and hidden names anywhere), and on more
    // than kMaxPathElements elements. 0 on success; -1 with the path
    // cleared on failure.
    int CreateFromString(std::string_view text, Resource* root = nullptr);

    // The node's own path: its ancestors from the topmost one down to it,
    // all resolved.
    void CreateFromResource(const Resource& resource);

    // The path of `resource` as seen from `base`, a request path that may
    // pass through links: when some element of `base` (searched from the
    // last towards the second) is, or links to, an ancestor of `resource`,
    // the result is base's names up to that element followed by the names
    // below that ancestor down to `resource`. Otherwise the plain path.
    // `base`'s resolved nodes are used as they are, so it must have been
    // resolved since the tree last lost nodes.
    void CreateFromResource(const Resource& resource, const ResourcePath& base);

    // `parent` plus one element named `name`, re-resolved. -1 (path
    // cleared) when the name begins with "." or the path would grow past
    // kMaxPathElements; -1 too when `parent` is empty.
    int CreatePathChild(const ResourcePath& parent, std::string_view name);

    // Resolves every element again from the root: `root` when given, else
    // the root element 0 was resolved to (none: nothing resolves). Each
    // element is looked up in the previous element's node while that is
    // resolved; the text form is regenerated.
    void RefreshResources(Resource* root = nullptr);

    bool IsSet() const { return !elements_.empty(); }
    // The last element is resolved.
    bool Exists() const;
    // The parent of the last element exists and the last element does not:
    // a PUT here creates a new node.
    bool IsCreationPath() const;
    // The deepest resolved node stands for a resource on another member.
    bool IsProxyPath() const;
    // The first elements of this path carry `base`'s names, byte for byte
    // (equal paths included; every path is a child of an empty one).
    bool IsChildOf(const ResourcePath& base) const;
    // Element count difference, or -1 when not IsChildOf(base).
    int DepthBelow(const ResourcePath& base) const;
    // Same element count and same text form.
    bool operator==(const ResourcePath& other) const;
    void Clear();

    // Rebuilds and answers the text form: "/" for the root alone, else "/"
    // and the names of elements 1 onward joined with "/". A fully resolved
    // path ends in "/" when its node is a directory, or is not a directory
    // but allows Create.
    const std::string& GenerateStringPath();
    // The text form as last generated.
    const std::string& ToString() const { return text_; }

    // The form used in hrefs and Location: like the text form with each
    // name URL-encoded; the trailing "/" is added for a directory, and for
    // a non-directory that allows Create unless it is a Dynamic node.
    void GetURLEncoded(std::string& out) const;
    std::string GetURLEncoded() const;

    // Whether the text form of a fully resolved path ending at `node` ends
    // in "/": for a directory, and for another node that allows Create
    // (in the encoded form, unless it is Dynamic).
    static bool TrailingSlashFor(const Resource& node, bool encoded);

    int Count() const { return static_cast<int>(elements_.size()); }
    const PathElement& Element(int i) const { return elements_[i]; }
    const std::vector<PathElement>& Elements() const { return elements_; }
    // Name of the last element; empty for an empty path.
    const std::string& LastName() const;
    // The deepest resolved node, or null.
    Resource* LastResolved() const;
    // Index of the deepest resolved element, -1 when none.
    int LastResolvedIndex() const { return last_resolved_; }

  private:
    // Appends the trailing "/" rule shared by both text forms.
    bool WantsTrailingSlash(bool encoded) const;

    std::vector<PathElement> elements_;
    int last_resolved_ = -1;
    std::string text_;
};

}  // namespace vorn
