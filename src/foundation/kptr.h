// Intrusive reference-counted pointer for single-threaded objects that are
// shared by several owners (lock handles, sessions, proxy connections).
#pragma once

#include <utility>

namespace vorn {

// Base for objects held through KPtr. The object deletes itself when the
// last reference goes.
class RefCounted {
  public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    void AddRef() { ++refs_; }
    void Release() {
        if (--refs_ == 0) delete this;
    }
    int RefCount() const { return refs_; }

  protected:
    virtual ~RefCounted() = default;

  private:
    int refs_ = 0;
};

template <typename T>
class KPtr {
  public:
    KPtr() = default;
    KPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    KPtr(const KPtr& o) : KPtr(o.p_) {}
    KPtr(KPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~KPtr() { reset(); }
    KPtr& operator=(KPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    bool operator==(const KPtr& o) const { return p_ == o.p_; }

  private:
    T* p_ = nullptr;
};

}  // namespace vorn
