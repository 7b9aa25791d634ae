/*
 * Hosts one control per window. Attach joins the control to a new site and, once activation has
 * succeeded, stores the site in the window's user data, where WindowProc and Detach find it. That
 * stored pointer owns the reference the site was created with, and Detach gives it up, at the
 * latest on WM_DESTROY. References taken by the control can keep the site alive a little longer.
 */
#include "client/prefetch/AxHost.h"

#include "client/prefetch/HiddenWindow.h"

bool CAxHostSite::RegisterHostClass() {
    static const bool registered = RegisterModuleClass(kWindowClass, &CAxHostSite::WindowProc);
    return registered;
}

HRESULT CAxHostSite::Attach(HWND window, IUnknown* control) {
    // Non-zero user data means the window already has a site, so a second control is refused.
    if (!window || !control || GetWindowLongPtrA(window, GWLP_USERDATA)) return E_INVALIDARG;
    IOleObject* object = nullptr;
    HRESULT hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    auto* site = new CAxHostSite(window);
    // The reference from QueryInterface passes to the site, whose destructor releases it.
    site->m_object = object;
    hr = object->SetClientSite(static_cast<IOleClientSite*>(site));
    if (SUCCEEDED(hr)) {
        RECT rect;
        GetClientRect(window, &rect);
        hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site), 0, window, &rect);
    }
    if (FAILED(hr)) {
        object->SetClientSite(nullptr);
        site->Release();
        return hr;
    }
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(site));
    return S_OK;
}

void CAxHostSite::Detach(HWND window) {
    auto* site = reinterpret_cast<CAxHostSite*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!site) return;
    // Cleared before Close, so that messages sent while the control shuts down find no site and a
    // nested Detach returns at once.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    if (site->m_object) {
        site->m_object->Close(OLECLOSE_NOSAVE);
        // Site and control hold references to each other; taking the site away breaks that cycle.
        site->m_object->SetClientSite(nullptr);
    }
    site->Release();
}

CAxHostSite::~CAxHostSite() {
    if (m_object) m_object->Release();
}

STDMETHODIMP CAxHostSite::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // IOleWindow is a base of both in-place interfaces, so each cast names the branch it means.
    // IUnknown must give the same pointer every time, as COM compares objects by it.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
        *object = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
        *object = static_cast<IOleInPlaceSite*>(this);
    } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
        *object = static_cast<IOleInPlaceFrame*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CAxHostSite::AddRef() { return InterlockedIncrement(&m_references); }

STDMETHODIMP_(ULONG) CAxHostSite::Release() {
    LONG left = InterlockedDecrement(&m_references);
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CAxHostSite::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CAxHostSite::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = m_window;
    return S_OK;
}

// The host window doubles as the frame; a null document window tells the control that the two are
// the same. The frame pointer carries a reference for the caller.
STDMETHODIMP CAxHostSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                           LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (!frame || !document || !position || !clip) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    GetClientRect(m_window, position);
    *clip = *position;
    if (info) {
        info->fMDIApp = FALSE;
        info->hwndFrame = m_window;
        info->haccel = nullptr;
        info->cAccelEntries = 0;
    }
    return S_OK;
}

void CAxHostSite::Resize() {
    IOleInPlaceObject* inPlace = nullptr;
    if (!m_object || FAILED(m_object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) return;
    RECT rect;
    GetClientRect(m_window, &rect);
    inPlace->SetObjectRects(&rect, &rect);
    inPlace->Release();
}

LRESULT CALLBACK CAxHostSite::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* site = reinterpret_cast<CAxHostSite*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_SIZE && site) site->Resize();
    if (message == WM_DESTROY) Detach(window);
    return DefWindowProcA(window, message, wParam, lParam);
}
