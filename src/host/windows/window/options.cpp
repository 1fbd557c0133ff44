// The backend's environment options and the registration of the app scheme. The scheme is secure
// (clipboard and other secure-context features work on the app's pages) and has an authority, so
// its pages' origin is "app://localhost" as on the other systems.
#include "host/windows/window/options.h"

namespace parlova::host::webview2 {

namespace {

// Copies `s` into a string from com::give for the caller; if com::give returns null, `*out` stays
// null and the call reports E_OUTOFMEMORY.
HRESULT give_out(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = com::give(s);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// One custom-scheme registration the WebView2 loader reads through the getters below. It starts as
// secure and with an authority, and the setters can change both.
class SchemeRegistration final : public com::Object<ICoreWebView2CustomSchemeRegistration> {
public:
    explicit SchemeRegistration(SchemeSetup setup) : setup_(std::move(setup)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return give_out(setup_.name, name); }
    // The comma operator writes `*v` first and then yields S_OK, so a null `v` is the only
    // failure.
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* v) override { return v ? (*v = secure_, S_OK) : E_POINTER; }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL v) override { return secure_ = v, S_OK; }
    // Fills an out array of the allowed origins, one string per origin. An empty list answers S_OK
    // with a count of 0 and a null array, allocating nothing.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (setup_.origins.empty()) return S_OK;
        // The array comes from CoTaskMemAlloc and each entry from com::give, so the caller takes
        // both the array and its strings.
        auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(setup_.origins.size() * sizeof(LPWSTR)));
        if (!list) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < setup_.origins.size(); ++i) {
            list[i] = com::give(setup_.origins[i]);
            // If a copy fails partway, everything handed out so far is freed and the outputs keep
            // 0 and null. For example, with two origins where the second copy fails, list[0] and
            // then the array are freed.
            if (!list[i]) {
                for (std::size_t k = 0; k < i; ++k) CoTaskMemFree(list[k]);
                CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
        }
        *count = static_cast<UINT32>(setup_.origins.size());
        *origins = list;
        return S_OK;
    }
    // Replaces the stored origins with copies of the given strings. A count of 0 is accepted even
    // with a null array, and it empties the list.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count && !origins) return E_POINTER;
        setup_.origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* v) override {
        return v ? (*v = authority_, S_OK) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL v) override { return authority_ = v, S_OK; }

private:
    // Answers only the registration interface; every other IID gets nullptr.
    void* find(REFIID iid) override {
        return iid == IID_ICoreWebView2CustomSchemeRegistration ? static_cast<ICoreWebView2CustomSchemeRegistration*>(this)
                                                                : nullptr;
    }
    SchemeSetup setup_;
    BOOL secure_ = TRUE;
    BOOL authority_ = TRUE;
};

// The options object passed to the WebView2 environment, exposing both the base and the version-4
// options interface. It starts with exactly one scheme registration, built from the SchemeSetup
// given at construction.
class Options final : public com::Object<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    Options(std::wstring arguments, std::wstring target, SchemeSetup scheme)
        : arguments_(std::move(arguments)), target_(std::move(target)) {
        // adopt takes over the reference that `new` gives the registration, so schemes_ holds its
        // only reference.
        schemes_.push_back(com::Ptr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(std::move(scheme))));
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give_out(arguments_, v); }
    // A null argument stores the empty string rather than failing; the other string setters follow
    // the same rule.
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return arguments_ = v ? v : L"", S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give_out(language_, v); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return language_ = v ? v : L"", S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give_out(target_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return target_ = v ? v : L"", S_OK; }
    // Single sign-on is always reported off, and the setter below ignores whatever it is given.
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        return v ? (*v = FALSE, S_OK) : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    // Each registration is AddRef'd before it goes into the CoTaskMemAlloc array, so the caller
    // owns one reference per entry as well as the array itself.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                           ICoreWebView2CustomSchemeRegistration*** out) override {
        if (!count || !out) return E_POINTER;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!list) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *out = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                           ICoreWebView2CustomSchemeRegistration** list) override {
        if (count && !list) return E_POINTER;
        // Clearing first drops the references to the old registrations, including the one made at
        // construction.
        schemes_.clear();
        for (UINT32 i = 0; i < count; ++i) {
            // Each entry is AddRef'd before adopt, so this object holds its own reference while
            // the caller keeps the one it passed in.
            list[i]->AddRef();
            schemes_.push_back(com::Ptr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]));
        }
        return S_OK;
    }

private:
    void* find(REFIID iid) override {
        if (iid == IID_ICoreWebView2EnvironmentOptions) return static_cast<ICoreWebView2EnvironmentOptions*>(this);
        if (iid == IID_ICoreWebView2EnvironmentOptions4) return static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        return nullptr;
    }
    // language_ starts empty until put_Language sets it.
    std::wstring arguments_, target_, language_;
    std::vector<com::Ptr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

// Builds an Options object and adopts the reference that `new` gives it, so the returned pointer
// is the only reference.
com::Ptr<ICoreWebView2EnvironmentOptions> make_options(std::wstring browser_arguments, std::wstring target_version,
                                                       SchemeSetup scheme) {
    return com::Ptr<ICoreWebView2EnvironmentOptions>::adopt(
        new Options(std::move(browser_arguments), std::move(target_version), std::move(scheme)));
}

}  // namespace parlova::host::webview2
