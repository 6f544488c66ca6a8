#pragma once
// The little COM the backend needs: an owning pointer for interfaces the
// runtime hands out, and handler objects made from lambdas for the
// runtime's completion and event callbacks (the SDK's headers expect WRL,
// which mingw-w64 does not have whole).

#include <atomic>
#include <functional>
#include <initializer_list>
#include <utility>

#include <windows.h>
#include <unknwn.h>

namespace shell::win {

template <typename I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }
    // Takes one reference of `p` (one the caller got from a call's result).
    static ComPtr adopt(I* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own.
    static ComPtr share(I* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that writes an interface pointer.
    I** put() {
        reset();
        return &p_;
    }
    template <typename J>
    ComPtr<J> as(const IID& iid) const {
        ComPtr<J> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    I* p_ = nullptr;
};

// QueryInterface of an object that is `self` under IUnknown and each of
// `iids`, and nothing else.
template <typename I>
HRESULT queryOne(I* self, REFIID riid, void** out, std::initializer_list<const IID*> iids) {
    if (!out) return E_POINTER;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : iids) known = known || IsEqualIID(riid, *iid);
    *out = known ? self : nullptr;
    if (!known) return E_NOINTERFACE;
    self->AddRef();
    return S_OK;
}

// A handler interface I (one Invoke method) answered by a function.
template <typename I, typename... Args>
class Handler final : public I {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return queryOne(static_cast<I*>(this), riid, out, {&iid_});
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

private:
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

// A new handler, owned by the returned pointer (pass .get() to the runtime,
// which takes a reference of its own).
template <typename I, typename... Args, typename F>
ComPtr<I> handler(const IID& iid, F&& fn) {
    return ComPtr<I>::adopt(new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(fn))));
}

}  // namespace shell::win
