#pragma once
// Small COM helpers for the WebView2 backend (and the stand-in loader its tests use): a
// reference-counted object over a list of interfaces, a handler made from a function, an owning
// interface pointer and the text conversions the API's wide strings need. WebView2.h declares its
// interface ids as variables (IID_ICoreWebView2...), so each object names the ids it answers to.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "WebView2.h"

namespace parlova::host::com {

// An owning pointer to a COM interface: releases what it holds.
template <class I>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static Ptr adopt(I* p) {
        Ptr r;
        r.p_ = p;
        return r;
    }
    Ptr(const Ptr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ptr() {
        if (p_) p_->Release();
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The slot an out-parameter fills; what was held is released first.
    I** put() {
        if (p_) p_->Release();
        p_ = nullptr;
        return &p_;
    }
    // The interface `iid` of the held object (nullptr when it has none).
    template <class J>
    Ptr<J> query(REFIID iid) const {
        Ptr<J> r;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(r.put()));
        return r;
    }

private:
    I* p_ = nullptr;
};

// A reference-counted object implementing the interfaces Is; `First` of them stands for IUnknown.
// The derived class lists the ids it answers to in `find`.
template <class First, class... Rest>
class Object : public First, public Rest... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = iid == IID_IUnknown ? static_cast<IUnknown*>(static_cast<First*>(this)) : find(iid);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

protected:
    virtual ~Object() = default;
    // The interface pointer for `iid`, or nullptr.
    virtual void* find(REFIID iid) = 0;

private:
    std::atomic<ULONG> refs_{1};
};

template <class I, class M = decltype(&I::Invoke)>
class Handler;

// A completion or event handler (any interface with one Invoke method) that calls `fn`.
template <class I, class... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public Object<I> {
public:
    using Function = std::function<HRESULT(A...)>;
    Handler(const IID& iid, Function fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

private:
    void* find(REFIID iid) override { return iid == iid_ ? static_cast<I*>(this) : nullptr; }
    const IID& iid_;
    Function fn_;
};

// Makes a handler of interface I (its id `iid`) from a function; the caller owns the one reference.
template <class I>
Ptr<I> handler(const IID& iid, typename Handler<I>::Function fn) {
    return Ptr<I>::adopt(new Handler<I>(iid, std::move(fn)));
}

// UTF-8 <-> UTF-16, for the API's wide strings; ill-formed input becomes U+FFFD.
inline std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
inline std::string narrow(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// Takes a string the API allocated with CoTaskMemAlloc: its UTF-8 text, the memory freed.
inline std::string take(LPWSTR s) {
    if (!s) return {};
    std::string r = narrow(s);
    CoTaskMemFree(s);
    return r;
}

// A copy of `s` in CoTaskMemAlloc'd memory, as the API hands strings out.
inline LPWSTR give(std::wstring_view s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (!p) return nullptr;
    s.copy(p, s.size());
    p[s.size()] = L'\0';
    return p;
}

}  // namespace parlova::host::com
