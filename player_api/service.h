#pragma once
// Reference-counted services: the base of every object the host and the
// component hand each other.

#include <utility>

#include "player_api/guid.h"

/// Every service starts its operations with these three.
class service_base {
public:
    /// Drops one reference and returns the count left; the last one destroys a counted object.
    virtual int release() = 0;
    /// Takes one reference and returns the new count.
    virtual int add_ref() = 0;
    /// When this object offers class `cls`: replaces `out` by this object with a reference taken.
    virtual bool query_interface(service_base*& out, const guid& cls) = 0;

protected:
    ~service_base() = default;
};

/// Replaces the reference held in `slot` by one on `object` (either may be null).
template <typename T>
void service_assign(T*& slot, T* object) {
    if (object) object->add_ref();
    T* old = slot;
    slot = object;
    if (old) old->release();
}

/// Owning handle to a service: holds one reference and drops it when destroyed.
template <typename T>
class service_ptr_t {
public:
    service_ptr_t() = default;
    /// Takes a reference on `object`.
    explicit service_ptr_t(T* object) { service_assign(ptr_, object); }
    service_ptr_t(const service_ptr_t& other) { service_assign(ptr_, other.ptr_); }
    service_ptr_t(service_ptr_t&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    service_ptr_t& operator=(const service_ptr_t& other) {
        service_assign(ptr_, other.ptr_);
        return *this;
    }
    service_ptr_t& operator=(service_ptr_t&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ~service_ptr_t() { reset(); }

    /// Drops the reference held.
    void reset() { service_assign<T>(ptr_, nullptr); }
    /// Adopts a pointer whose reference the caller already took.
    void attach(T* object) {
        reset();
        ptr_ = object;
    }
    /// The raw slot, for operations that store a service into an out-reference.
    T*& slot() { return ptr_; }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};
