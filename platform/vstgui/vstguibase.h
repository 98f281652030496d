#pragma once

// Base types of the toolkit: reference counting, message results and shared pointers.
//
// Memory model: every view, bitmap, font, gradient, description and timer is a CBaseObject whose
// reference count starts at 1 when created with new. remember() adds a reference, forget() drops one
// and deletes the object when none is left. A container's addView() takes over the caller's reference
// (no remember), removeView(view, true) and the container's own destruction drop it again. Holders that
// want to keep an object beyond its container's lifetime call remember() themselves.
//
// Threading: the whole toolkit runs on the host's user-interface thread. No toolkit object may be used
// from two threads, unless its header says otherwise.

#include <cstdint>
#include <utility>

namespace VSTGUI
{

using CCoord = double;
using IdStringPtr = const char*;
using UTF8StringPtr = const char*;

enum CMessageResult
{
    kMessageUnknown = 0,
    kMessageNotified = 1
};

class CBaseObject
{
public:
    CBaseObject() noexcept = default;
    virtual ~CBaseObject() noexcept = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Adds a reference. Thread-safe: no. Realtime-safe: yes.
    void remember() noexcept { ++nbReference_; }
    // Drops a reference; the last one runs beforeDelete() and deletes the object.
    // Thread-safe: no. Realtime-safe: no (may free).
    void forget() noexcept
    {
        if (--nbReference_ == 0)
        {
            beforeDelete();
            delete this;
        }
    }
    int32_t getNbReference() const noexcept { return nbReference_; }

    // Generic message hook (timers send CVSTGUITimer::kMsgTimer here). Thread-safe: no.
    virtual CMessageResult notify(CBaseObject* sender, IdStringPtr message) { return kMessageUnknown; }

protected:
    // Runs once, while the object is still complete, just before the last forget() deletes it.
    virtual void beforeDelete() {}

private:
    int32_t nbReference_{1};
};

// Holds one reference to a CBaseObject (remember on take, forget on release).
template <class T> class SharedPointer
{
public:
    SharedPointer() noexcept = default;
    // remember = false adopts the caller's reference (as makeOwned does).
    SharedPointer(T* p, bool remember = true) noexcept : ptr(p)
    {
        if (ptr && remember)
            ptr->remember();
    }
    SharedPointer(const SharedPointer& o) noexcept : SharedPointer(o.ptr) {}
    SharedPointer(SharedPointer&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    template <class U> SharedPointer(const SharedPointer<U>& o) noexcept : SharedPointer(o.get()) {}
    ~SharedPointer() noexcept { reset(); }

    SharedPointer& operator=(const SharedPointer& o) noexcept
    {
        SharedPointer(o).swap(*this);
        return *this;
    }
    SharedPointer& operator=(SharedPointer&& o) noexcept
    {
        SharedPointer(std::move(o)).swap(*this);
        return *this;
    }
    SharedPointer& operator=(T* p) noexcept
    {
        SharedPointer(p).swap(*this);
        return *this;
    }

    void reset() noexcept
    {
        if (auto* p = std::exchange(ptr, nullptr))
            p->forget();
    }
    void swap(SharedPointer& o) noexcept { std::swap(ptr, o.ptr); }
    T* get() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }
    operator T*() const noexcept { return ptr; }
    template <class U> SharedPointer<U> cast() const { return SharedPointer<U>(dynamic_cast<U*>(ptr)); }

private:
    T* ptr{nullptr};
};

// Creates an object and adopts its first reference.
template <class T, class... Args> SharedPointer<T> makeOwned(Args&&... args)
{
    return SharedPointer<T>(new T(std::forward<Args>(args)...), false);
}

} // namespace VSTGUI
