/*
 * A small owning pointer for COM interfaces: copying, assigning and Reset add a reference, and the
 * destructor or the next Reset gives it back.
 */
#pragma once
#include <unknwn.h>

namespace testsupport {

// Owns one COM reference.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // With addRef false it takes over a reference the caller already owns.
    explicit ComPtr(T* p, bool addRef = true) : p_(p) { if (p_ && addRef) p_->AddRef(); }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr& operator=(const ComPtr& other) { Reset(other.p_); return *this; }
    ~ComPtr() { Reset(); }

    void Reset(T* p = nullptr) {
        // Added before the old one is released, so assigning the same pointer cannot destroy the
        // object in between.
        if (p) p->AddRef();
        if (p_) p_->Release();
        p_ = p;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held first.
    T** Out() { Reset(); return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> result;
        if (p_) p_->QueryInterface(iid, result.OutVoid());
        return result;
    }

private:
    T* p_ = nullptr;
};

}  // namespace testsupport
