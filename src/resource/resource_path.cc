/*
 * Splits request paths into named elements, looks each name up in the resource tree starting from
 * a root node, and writes the path as plain or URL-encoded text. Every builder except the plain
 * CreateFromResource fills elements_ with names and then calls RefreshResources, which sets each
 * element's node, then last_resolved_, then the cached text_. A child is looked up only under a
 * resolved parent, so the resolved elements form a prefix and last_resolved_ marks its end. The
 * trailing '/' of both text forms depends on the final node, so text_ must be regenerated whenever
 * resolution changes.
 */
#include "resource/resource_path.h"

#include <algorithm>

#include "resource/resource.h"

namespace vorn {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty names are not hidden, so the empty pieces from a leading '/' or an inner '//' pass this
// check.
bool IsHiddenName(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

}  // namespace

void URLEncodeAppend(std::string_view in, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Bytes are encoded one at a time, so a multi-byte character becomes one escape per byte. For
    // example, a space (0x20) becomes kHex[2] and kHex[0], giving "%20".
    for (char ch : in) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string URLEncode(std::string_view in) {
    std::string out;
    URLEncodeAppend(in, out);
    return out;
}

int URLUnescape(std::string_view in, std::string& out) {
    // out is cleared first, so after a failure it holds only the bytes decoded before the bad
    // escape.
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // A '%' needs two more bytes after it. For a trailing "%4", size - i is 2, so the call
        // fails instead of reading past the end.
        if (in.size() - i < 3) return -1;
        int hi = HexValue(in[i + 1]);
        int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return -1;
        // For example, "%2f" gives 2*16+15 = 47, the byte '/'. Decoded bytes are kept as data.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return 0;
}

ResourcePath::ResourcePath(const ResourcePath& other)
    : elements_(other.elements_), last_resolved_(-1) {
    // With no root given, RefreshResources reuses the node copied into element 0.
    RefreshResources();
}

ResourcePath& ResourcePath::operator=(const ResourcePath& other) {
    if (this != &other) {
        elements_ = other.elements_;
        RefreshResources();
    }
    return *this;
}

void ResourcePath::Clear() {
    elements_.clear();
    last_resolved_ = -1;
    // This leaves ToString empty rather than "/".
    text_.clear();
}

int ResourcePath::CreateFromString(std::string_view text, Resource* root) {
    // The path is cleared first so that every early -1 leaves it empty; the parsed elements are
    // moved in only on success.
    Clear();
    if (text.empty()) return -1;
    std::vector<PathElement> elements;
    size_t start = 0;
    for (;;) {
        size_t slash = text.find('/', start);
        bool last = slash == std::string_view::npos;
        // For example, "/a/b/" gives the pieces "", "a", "b" and a final empty piece that is
        // dropped: three elements, with element 0 named "" for the root.
        std::string_view piece = last ? text.substr(start) : text.substr(start, slash - start);
        // A path with and without its final "/" names the same node.
        if (last && piece.empty() && !elements.empty()) break;
        if (IsHiddenName(piece)) return -1;
        // The limit is checked before each push, so a piece that would be element
        // kMaxPathElements+1 fails.
        if (static_cast<int>(elements.size()) == kMaxPathElements) return -1;
        elements.push_back(PathElement{std::string(piece), nullptr});
        if (last) break;
        start = slash + 1;
    }
    elements_ = std::move(elements);
    RefreshResources(root);
    return 0;
}

void ResourcePath::CreateFromResource(const Resource& resource) {
    std::vector<PathElement> elements;
    for (const Resource* node = &resource; node != nullptr; node = node->GetParent()) {
        elements.push_back(PathElement{node->GetName(), const_cast<Resource*>(node)});
    }
    std::reverse(elements.begin(), elements.end());
    elements_ = std::move(elements);
    // Every element already carries its node, so no lookup is needed.
    last_resolved_ = Count() - 1;
    GenerateStringPath();
}

void ResourcePath::CreateFromResource(const Resource& resource, const ResourcePath& base) {
    std::vector<const Resource*> chain;  // the resource, then its ancestors
    for (const Resource* node = &resource; node != nullptr; node = node->GetParent()) {
        chain.push_back(node);
    }
    auto chain_index = [&chain](const Resource* node) -> int {
        auto it = std::find(chain.begin(), chain.end(), node);
        return it == chain.end() ? -1 : static_cast<int>(it - chain.begin());
    };

    // The search runs from base's last element down to element 1, so the deepest matching element
    // wins.
    for (int i = base.Count() - 1; i >= 1; --i) {
        const Resource* node = base.elements_[i].resource;
        if (node == nullptr) continue;
        int at = chain_index(node);
        if (at < 0) {
            const Resource* real = node->GetSymlinkedRealResource();
            if (real != nullptr) at = chain_index(real);
        }
        if (at < 0) continue;

        // For example, take base /ln/x, where x is not on the chain and ln links to D, and the
        // resource D/sub/f. The chain is f, sub, D, so at is 2. base's "" and "ln" are kept and
        // "sub" and "f" are appended, giving /ln/sub/f.
        std::vector<PathElement> elements(base.elements_.begin(), base.elements_.begin() + i + 1);
        for (int j = at - 1; j >= 0; --j) elements.push_back(PathElement{chain[j]->GetName()});
        // The new names are looked up again from base's root so that they resolve under the linked
        // element.
        Resource* root = elements.front().resource;
        elements_ = std::move(elements);
        RefreshResources(root);
        return;
    }
    CreateFromResource(resource);
}

int ResourcePath::CreatePathChild(const ResourcePath& parent, std::string_view name) {
    if (!parent.IsSet() || name.empty() || IsHiddenName(name) ||
        parent.Count() >= kMaxPathElements) {
        Clear();
        return -1;
    }
    std::vector<PathElement> elements = parent.elements_;
    elements.push_back(PathElement{std::string(name)});
    elements_ = std::move(elements);
    RefreshResources();
    return 0;
}

void ResourcePath::RefreshResources(Resource* root) {
    last_resolved_ = -1;
    if (!elements_.empty()) {
        // With no root given, element 0 keeps its own node; copies and CreatePathChild rely on
        // this.
        if (root == nullptr) root = elements_[0].resource;
        elements_[0].resource = root;
        if (root != nullptr) last_resolved_ = 0;
        for (size_t i = 1; i < elements_.size(); ++i) {
            Resource* prev = elements_[i - 1].resource;
            // Once an element is null, every later element is null too.
            Resource* node = prev != nullptr ? prev->GetChild(elements_[i].name) : nullptr;
            elements_[i].resource = node;
            if (node != nullptr) last_resolved_ = static_cast<int>(i);
        }
    }
    // text_ is generated last because its trailing '/' needs the final node.
    GenerateStringPath();
}

bool ResourcePath::Exists() const {
    return !elements_.empty() && last_resolved_ == Count() - 1;
}

bool ResourcePath::IsCreationPath() const {
    // An empty last name (from "//") would create a node without a name;
    // such a path names nothing that can be made.
    return Count() >= 2 && last_resolved_ == Count() - 2 && !elements_.back().name.empty();
}

bool ResourcePath::IsProxyPath() const {
    Resource* node = LastResolved();
    return node != nullptr && node->GetFileType() == Resource::FileRemoteProxy;
}

bool ResourcePath::IsChildOf(const ResourcePath& base) const {
    if (base.Count() > Count()) return false;
    for (int i = 0; i < base.Count(); ++i) {
        // Only names are compared, not nodes.
        if (elements_[i].name != base.elements_[i].name) return false;
    }
    return true;
}

int ResourcePath::DepthBelow(const ResourcePath& base) const {
    return IsChildOf(base) ? Count() - base.Count() : -1;
}

bool ResourcePath::operator==(const ResourcePath& other) const {
    // text_ is compared as last generated, so two paths with the same names differ when only one
    // resolves to a directory and carries the trailing '/'.
    return Count() == other.Count() && text_ == other.text_;
}

const std::string& ResourcePath::LastName() const {
    static const std::string kEmpty;
    return elements_.empty() ? kEmpty : elements_.back().name;
}

Resource* ResourcePath::LastResolved() const {
    return last_resolved_ < 0 ? nullptr : elements_[last_resolved_].resource;
}

bool ResourcePath::WantsTrailingSlash(bool encoded) const {
    // Exists makes sure the last node is non-null before it is used.
    return Exists() && TrailingSlashFor(*elements_.back().resource, encoded);
}

bool ResourcePath::TrailingSlashFor(const Resource& node, bool encoded) {
    if (node.IsDirectory()) return true;
    if ((node.GetAllowedOperations() & Resource::Create) == 0) return false;
    return !encoded || node.GetType() != Resource::Dynamic;
}

const std::string& ResourcePath::GenerateStringPath() {
    text_.clear();
    // Element 0 is never written. For example, the names "", "a", "b" give "/a/b", or "/a/b/" when
    // b resolves to a directory.
    if (Count() <= 1) {
        text_ = "/";
        return text_;
    }
    for (int i = 1; i < Count(); ++i) {
        text_ += '/';
        text_ += elements_[i].name;
    }
    if (WantsTrailingSlash(false)) text_ += '/';
    return text_;
}

void ResourcePath::GetURLEncoded(std::string& out) const {
    out.clear();
    if (Count() <= 1) {
        out = "/";
        return;
    }
    for (int i = 1; i < Count(); ++i) {
        out += '/';
        // Only the names are encoded; the joining '/' characters are written as they are.
        URLEncodeAppend(elements_[i].name, out);
    }
    if (WantsTrailingSlash(true)) out += '/';
}

std::string ResourcePath::GetURLEncoded() const {
    std::string out;
    GetURLEncoded(out);
    return out;
}

}  // namespace vorn
