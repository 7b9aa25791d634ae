/*
 * Listens to one browser's events and reports at most one outcome per item to the callback. Advise
 * connects the sink, SetItem names the item and rearms it, and Invoke unpacks each event for the
 * handler that decides. Both handlers share m_done: the first to accept an end of the page sets
 * it, and later events are ignored until the next SetItem.
 */
#include "client/prefetch/BrowserSink.h"

#include "Shared/UrlForLog.h"

#include <exdispid.h>
#include <mshtml.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The argument itself, or what a by-reference variant points to.
const VARIANT* Deref(const VARIANT* v) {
    while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    return v;
}

// Gives text for the log message; anything but a non-null string becomes "NULL".
std::string Narrow(const VARIANT* v) {
    v = Deref(v);
    if (!v || v->vt != VT_BSTR || !v->bstrVal) return "NULL";
    // The length -1 makes the size count the closing zero: "abc" gives 4, and the text is cut back
    // to 3. A failed conversion gives 0 and ends as an empty text.
    int size = WideCharToMultiByte(CP_ACP, 0, v->bstrVal, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size : 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, v->bstrVal, -1, &text[0], size, nullptr, nullptr);
    text.resize(size > 0 ? size - 1 : 0);
    return text;
}

// The pointer is borrowed from the event's arguments: no reference is added, so it must not be
// kept or released.
IDispatch* FrameOf(const VARIANT& v) {
    const VARIANT* d = Deref(&v);
    if (d->vt == VT_DISPATCH) return d->pdispVal;
    if (d->vt == (VT_BYREF | VT_DISPATCH) && d->ppdispVal) return *d->ppdispVal;
    return nullptr;
}

}  // namespace

int GetIEMajorVersion() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0;
    }
    char text[64] = {};
    // One byte is held back so that the text ends in a zero even when the stored value has none.
    DWORD size = sizeof text - 1, type = 0;
    LONG result = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    // atoi stops at the first character that is not a digit, so "6.0.2900" gives 6.
    return result == ERROR_SUCCESS && type == REG_SZ ? std::atoi(text) : 0;
}

CBrowserSink::CBrowserSink(int browserMajorVersion) : m_majorVersion(browserMajorVersion) {}

CBrowserSink::~CBrowserSink() { Unadvise(); }

HRESULT CBrowserSink::Advise(IWebBrowser2* browser, IHttpStatusCallback* callback) {
    if (!callback || !browser) return E_FAIL;
    // While connected, a further call changes nothing: the first browser and callback stay.
    if (m_connected) return S_OK;
    // The callback is kept as a plain pointer and must outlive the connection; the browser is
    // referenced until Unadvise.
    m_callback = callback;
    m_browser = browser;
    m_browser->AddRef();
    IConnectionPointContainer* container = nullptr;
    HRESULT hr = browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr)) return hr;
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point);
    container->Release();
    if (FAILED(hr)) return hr;
    hr = point->Advise(static_cast<IDispatch*>(this), &m_cookie);
    point->Release();
    m_connected = SUCCEEDED(hr);
    return hr;
}

// Can be called repeatedly, and the destructor does so too: the browser is released once, then
// forgotten.
void CBrowserSink::Unadvise() {
    if (m_connected && m_browser) {
        IConnectionPointContainer* container = nullptr;
        if (SUCCEEDED(m_browser->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
            IConnectionPoint* point = nullptr;
            if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point))) {
                point->Unadvise(m_cookie);
                point->Release();
            }
            container->Release();
        }
    }
    m_connected = false;
    if (m_browser) m_browser->Release();
    m_browser = nullptr;
}

STDMETHODIMP CBrowserSink::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // The events interface is a dispinterface, so its calls all come through IDispatch::Invoke and
    // the same pointer serves.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CBrowserSink::AddRef() { return InterlockedIncrement(&m_references); }

STDMETHODIMP_(ULONG) CBrowserSink::Release() {
    LONG left = InterlockedDecrement(&m_references);
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CBrowserSink::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}
STDMETHODIMP CBrowserSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
STDMETHODIMP CBrowserSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CBrowserSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    if (!params) return S_OK;
    // Arguments arrive last first.
    VARIANTARG* a = params->rgvarg;
    UINT n = params->cArgs;
    switch (id) {
    case DISPID_NEWWINDOW2:
        // a[0] is the event's Cancel flag; setting it stops the new window.
        if (n >= 2 && a[0].vt == (VT_BYREF | VT_BOOL) && a[0].pboolVal) *a[0].pboolVal = VARIANT_TRUE;
        break;
    case DISPID_DOCUMENTCOMPLETE:
        if (n >= 2) OnDocumentComplete(FrameOf(a[1]), &a[0]);
        break;
    case DISPID_NAVIGATEERROR:
        // In reverse order a[4] is the frame's browser, a[3] the URL, a[2] the frame name and a[1]
        // the status; a[0], Cancel, is left as it is.
        if (n >= 5) OnNavigateError(FrameOf(a[4]), &a[3], &a[2], &a[1]);
        break;
    default:
        break;
    }
    return S_OK;
}

// Two interface pointers to one object may differ, so both sides are asked for IUnknown, the one
// pointer COM guarantees to be the same.
bool CBrowserSink::IsTopFrame(IDispatch* frame) const {
    if (!frame || !m_browser) return false;
    IUnknown* frameIdentity = nullptr;
    IUnknown* browserIdentity = nullptr;
    frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&frameIdentity));
    m_browser->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&browserIdentity));
    // The null test keeps two failed queries from counting as a match.
    bool top = frameIdentity && frameIdentity == browserIdentity;
    if (frameIdentity) frameIdentity->Release();
    if (browserIdentity) browserIdentity->Release();
    return top;
}

bool CBrowserSink::HasDocumentDomain() const {
    IDispatch* document = nullptr;
    if (!m_browser || FAILED(m_browser->get_Document(&document)) || !document) return false;
    IHTMLDocument2* html = nullptr;
    bool has = false;
    if (SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&html))) && html) {
        BSTR domain = nullptr;
        has = SUCCEEDED(html->get_domain(&domain)) && domain && SysStringLen(domain) > 0;
        SysFreeString(domain);
        html->Release();
    }
    document->Release();
    return has;
}

void CBrowserSink::OnDocumentComplete(IDispatch* frame, const VARIANT* url) {
    const VARIANT* u = Deref(url);
    // Each frame of a page raises this event, so those of inner frames are passed over.
    if (m_done || !u || u->vt == VT_EMPTY || !IsTopFrame(frame)) return;
    // Set before the callback runs: an event arriving during it is dropped, and a SetItem made
    // from within it is not undone afterwards.
    m_done = true;
    if (!m_callback) return;
    // NavigateError first came with version 6. Older browsers, and an unreadable version (0), are
    // judged by the document instead: one without a domain counts as a failed page.
    if (m_majorVersion < kDomainCheckBelowVersion && !HasDocumentDomain()) {
        m_callback->OnError(m_itemId, kNavigationError, "Navigation Error!");
    } else {
        m_callback->OnComplete(m_itemId);
    }
}

// The frame is not examined, so a failure in an inner frame also ends the item.
void CBrowserSink::OnNavigateError(IDispatch*, const VARIANT* url, const VARIANT* frameName, const VARIANT* status) {
    const VARIANT* s = Deref(status);
    // The status is an HTTP code or a negative HRESULT; the cast to unsigned shows 404 as 0x194
    // and -2146697211 as 0x800c0005.
    long code = s && s->vt == VT_I4 ? s->lVal : 0;
    char text[2048];
    std::snprintf(text, sizeof text, "Navigation failure (%#lx) in frame (%s) for url (%s)", static_cast<unsigned long>(code),
                  Narrow(frameName).c_str(), UrlForLog(Narrow(url)).c_str());
    if (m_done) return;
    m_done = true;
    if (m_callback) m_callback->OnError(m_itemId, static_cast<uint32_t>(code), text);
}
