// Receives the hidden browser's DWebBrowserEvents2 and turns the end of a
// page into one report to the engine: the top frame's DocumentComplete, or
// the first NavigateError of any frame. Pages may open no windows.
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <cstdint>
#include <string>

#include "client/prefetch/HttpStatusCallback.h"

class CBrowserSink final : public IDispatch {
public:
    // The error-page check needs a browser below this major version.
    static constexpr int kDomainCheckBelowVersion = 6;
    static constexpr uint32_t kNavigationError = 12175;

    explicit CBrowserSink(int browserMajorVersion);

    // Takes the browser and the callback and connects to its events; E_FAIL without a callback.
    HRESULT Advise(IWebBrowser2* browser, IHttpStatusCallback* callback);
    void Unadvise();
    void SetItem(uint32_t id) {
        m_itemId = id;
        m_done = false;
    }
    bool IsDone() const { return m_done; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    void OnDocumentComplete(IDispatch* frame, const VARIANT* url);
    void OnNavigateError(IDispatch* frame, const VARIANT* url, const VARIANT* frameName, const VARIANT* status);

private:
    ~CBrowserSink();
    bool IsTopFrame(IDispatch* frame) const;
    bool HasDocumentDomain() const;

    LONG m_references = 1;
    IWebBrowser2* m_browser = nullptr;
    DWORD m_cookie = 0;
    bool m_connected = false;
    IHttpStatusCallback* m_callback = nullptr;
    uint32_t m_itemId = 0;
    bool m_done = false;
    int m_majorVersion;
};

// The browser's major version from the registry ("Version" up to its first "."); 0 when unreadable.
int GetIEMajorVersion();
