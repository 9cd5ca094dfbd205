// Self-releasing and self-counting object interfaces and the handles that
// hold one reference on such an object.
#pragma once

#include "ubx/base/utility.hpp"

namespace ubxc {

class handle_debug_anchor : public non_copyable {
protected:
    handle_debug_anchor() = default;
    ~handle_debug_anchor() = default;
};

// An object that disposes of itself when its owner calls release().
class releasable : public handle_debug_anchor {
public:
    virtual void release() = 0;
    virtual ~releasable() = default;
};

// An object that counts its own references; release() drops one.
class refcounted : public releasable {
public:
    virtual void addReference() = 0;
    virtual void addReferences(size_t n) {
        for (size_t i = 0; i < n; ++i) addReference();
    }
};

// The tag record through which a tagged allocation enters a new object into
// a handle of a self-counting or self-releasing object (see handle_ref).
struct handle_mem_ref {
    void (*pf_reset_)(void**);
    void** pp_object_;
    size_t dbg_size_;
};

namespace impl {
template <class T>
struct ReleasableHandleRef {
    T* p_object_;
};
} // namespace impl

// Holds one reference on (or the sole ownership of) a releasable object and
// releases it when destroyed. Not copyable: ownership of one reference.
template <class T>
class releasable_handle : public impl::boolean_check<releasable_handle<T>> {
public:
    releasable_handle() : p_object_(nullptr) {}
    // Adopts a reference the caller already holds.
    explicit releasable_handle(T* p) : p_object_(p) {}
    releasable_handle(impl::ReleasableHandleRef<T> r) : p_object_(r.p_object_) {}
    releasable_handle(releasable_handle&& o) noexcept : p_object_(o.p_object_) { o.p_object_ = nullptr; }
    releasable_handle& operator=(releasable_handle&& o) noexcept {
        if (this != &o) {
            T* old = p_object_;
            p_object_ = o.p_object_;
            o.p_object_ = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    releasable_handle(const releasable_handle&) = delete;
    releasable_handle& operator=(const releasable_handle&) = delete;
    ~releasable_handle() {
        if (p_object_) p_object_->release();
    }

    // Releases the held object (if any) of the handle at pp_object and
    // empties the handle; the reset function of a handle_mem_ref.
    static void reset_c_(void** pp_object) {
        T* p = static_cast<T*>(*pp_object);
        if (p) p->release();
        *pp_object = nullptr;
    }
    operator handle_mem_ref() { return handle_mem_ref{&reset_c_, reinterpret_cast<void**>(&p_object_), sizeof(T)}; }

    // Gives up the held object without releasing it.
    T* detach() {
        T* p = p_object_;
        p_object_ = nullptr;
        return p;
    }
    void reset() { reset_c_(reinterpret_cast<void**>(&p_object_)); }

    T* get() const { return p_object_; }
    T* operator->() const { return p_object_; }
    T& operator*() const { return *p_object_; }
    bool is_valid() const { return p_object_ != nullptr; }

protected:
    T* p_object_;
};

// The same for self-counting objects.
template <class T>
class refcounted_handle : public releasable_handle<T> {
public:
    refcounted_handle() = default;
    explicit refcounted_handle(T* p) : releasable_handle<T>(p) {}
    refcounted_handle(impl::ReleasableHandleRef<T> r) : releasable_handle<T>(r) {}
    refcounted_handle(refcounted_handle&&) noexcept = default;
    refcounted_handle& operator=(refcounted_handle&&) noexcept = default;
    // A copy holds a reference of its own.
    refcounted_handle(const refcounted_handle& o) : releasable_handle<T>(o.p_object_) {
        if (this->p_object_) this->p_object_->addReference();
    }
    refcounted_handle& operator=(const refcounted_handle& o) {
        if (o.p_object_ != this->p_object_) {
            if (o.p_object_) o.p_object_->addReference();
            T* old = this->p_object_;
            this->p_object_ = o.p_object_;
            if (old) old->release();
        }
        return *this;
    }
};

// Shared handle on a self-counting object: copies add a reference.
template <class T>
class smartptr_handle : public impl::boolean_check<smartptr_handle<T>> {
public:
    smartptr_handle() : p_object_(nullptr) {}
    // Takes an additional reference on p.
    explicit smartptr_handle(T* p) : p_object_(p) {
        if (p_object_) p_object_->addReference();
    }
    smartptr_handle(const smartptr_handle& o) : smartptr_handle(o.p_object_) {}
    smartptr_handle& operator=(const smartptr_handle& o) {
        reset_(o.p_object_);
        return *this;
    }
    ~smartptr_handle() {
        if (p_object_) p_object_->release();
    }

    // Holds p instead of the current object; no effect when p is held already.
    void reset_(T* p) {
        if (p == p_object_) return;
        T* old = p_object_;
        p_object_ = p;
        if (p) p->addReference();
        if (old) old->release();
    }
    static void reset_c_(void** pp_object) {
        T* p = static_cast<T*>(*pp_object);
        if (p) p->release();
        *pp_object = nullptr;
    }
    // A tagged creation adopts the object's initial reference.
    operator handle_mem_ref() { return handle_mem_ref{&reset_c_, reinterpret_cast<void**>(&p_object_), sizeof(T)}; }

    T* get() const { return p_object_; }
    T* operator->() const { return p_object_; }
    T& operator*() const { return *p_object_; }
    bool is_valid() const { return p_object_ != nullptr; }

private:
    T* p_object_;
};

} // namespace ubxc
