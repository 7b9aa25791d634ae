/*
 * Plays an embedded web browser as one COM object: it queues navigations, fetches the pages with
 * WinINet and reports to a single event sink what a real browser would report for them. Navigate
 * just posts a message to the object's own window, so the creating thread must pump messages
 * before anything loads. The load then picks its events from the HTTP status and from a few
 * markers in the page's text. What the host asked for and how it answered goes into one static
 * record, which outlives the browser and starts afresh with the next one.
 */
#include "client/prefetch/StandInBrowser.h"

#include <exdispid.h>
#include <olectl.h>
#include <wininet.h>

namespace {

const UINT kLoadMessage = WM_APP + 1;

std::string Narrow(BSTR text) {
    if (!text) return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminator because the length was given as -1: "abc" gives 4, so the
    // string gets 3 characters and the second call's terminator falls on the string's own.
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

// The caller owns the result and must free it with SysFreeString. The explicit length leaves the
// terminator out of the count; SysAllocStringLen adds one itself.
BSTR Wide(const std::string& text) {
    int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    BSTR out = SysAllocStringLen(nullptr, size);
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out, size);
    return out;
}

// An object of its own for a sub-frame, as a real browser passes one.
class FrameObject : public IDispatch {
public:
    // A sink that compares the frame it is given with the browser's own pointer finds a different
    // object here, which is how it tells a sub-frame from the top page.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_references); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = InterlockedDecrement(&m_references);
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

private:
    virtual ~FrameObject() = default;
    // Starts at one for the creator: the browser gives that reference back in its destructor, and
    // a sink that kept its own still has a live object.
    LONG m_references = 1;
};

}  // namespace

StandInBrowser::Record& StandInBrowser::Last() {
    static Record record;
    return record;
}

HRESULT StandInBrowser::Create(IWebBrowser2** browser) {
    *browser = new StandInBrowser();
    return S_OK;
}

StandInBrowser::StandInBrowser() : m_window(this), m_subFrame(new FrameObject()) {
    m_window.Create();
    // The old record is dropped here and not when a browser ends, so its results, alive set to
    // false among them, stay readable until the next browser is made.
    Last() = Record();
    Last().alive = true;
}

StandInBrowser::~StandInBrowser() {
    m_subFrame->Release();
    if (m_sink) m_sink->Release();
    if (m_site) m_site->Release();
    Last().alive = false;
}

// Each cast picks the base whose vtable the caller expects. IUnknown and IDispatch go through
// IWebBrowser2, the same pointer Load passes as the top frame, so that a sink can compare
// identities.
STDMETHODIMP StandInBrowser::QueryInterface(REFIID riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebBrowser2 || riid == IID_IWebBrowserApp ||
        riid == IID_IWebBrowser) {
        *object = static_cast<IWebBrowser2*>(this);
    } else if (riid == IID_IOleObject) {
        *object = static_cast<IOleObject*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        *object = static_cast<IConnectionPointContainer*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) StandInBrowser::AddRef() { return InterlockedIncrement(&m_references); }

STDMETHODIMP_(ULONG) StandInBrowser::Release() {
    // The count is kept in a local because the object's members are gone after the delete.
    LONG left = InterlockedDecrement(&m_references);
    if (!left) delete this;
    return left;
}

STDMETHODIMP StandInBrowser::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

STDMETHODIMP StandInBrowser::Navigate(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT* Headers) {
    // A missing or non-text argument becomes an empty string and is still recorded, so navigated
    // and headers keep matching indexes.
    std::string headers = Headers && Headers->vt == VT_BSTR ? Narrow(Headers->bstrVal) : std::string();
    Last().navigated.push_back(Narrow(URL));
    Last().headers.push_back(headers);
    m_queue.push_back({Narrow(URL), headers});
    // Loading from the message loop lets Navigate return before the first event of its page is
    // fired.
    PostMessageA(m_window.GetHandle(), kLoadMessage, 0, 0);
    return S_OK;
}

// The messages already posted stay in the thread's queue; each finds m_queue empty and does
// nothing, or takes a page queued since.
STDMETHODIMP StandInBrowser::Stop() {
    ++Last().stops;
    m_queue.clear();
    return S_OK;
}

STDMETHODIMP StandInBrowser::Quit() { return Stop(); }

// No document object: like a browser's own error page, it has no domain.
STDMETHODIMP StandInBrowser::get_Document(IDispatch** document) {
    *document = nullptr;
    return S_OK;
}

STDMETHODIMP StandInBrowser::put_Visible(VARIANT_BOOL value) {
    Last().visible = value != VARIANT_FALSE;
    return S_OK;
}
STDMETHODIMP StandInBrowser::get_Visible(VARIANT_BOOL* value) {
    *value = Last().visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
STDMETHODIMP StandInBrowser::put_Silent(VARIANT_BOOL value) {
    Last().silent = value != VARIANT_FALSE;
    return S_OK;
}
STDMETHODIMP StandInBrowser::get_Silent(VARIANT_BOOL* value) {
    *value = Last().silent ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP StandInBrowser::SetClientSite(IOleClientSite* site) {
    if (m_site) m_site->Release();
    m_site = site;
    if (m_site) m_site->AddRef();
    return S_OK;
}

// The caller receives a reference of its own to release; without a site it gets null and E_FAIL.
STDMETHODIMP StandInBrowser::GetClientSite(IOleClientSite** site) {
    *site = m_site;
    if (m_site) m_site->AddRef();
    return m_site ? S_OK : E_FAIL;
}

// Walks the host through in-place activation, each step only after S_OK from the one before. An
// S_FALSE from CanInPlaceActivate therefore also ends the walk and is returned.
STDMETHODIMP StandInBrowser::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT) {
    if (verb != OLEIVERB_INPLACEACTIVATE || !site || !parent) return E_NOTIMPL;
    IOleInPlaceSite* inPlace = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) return E_FAIL;
    HRESULT hr = inPlace->CanInPlaceActivate();
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position, clip;
    OLEINPLACEFRAMEINFO info = {};
    info.cb = sizeof info;
    HWND window = nullptr;
    if (hr == S_OK) hr = inPlace->OnInPlaceActivate();
    if (hr == S_OK) hr = inPlace->GetWindowContext(&frame, &document, &position, &clip, &info);
    if (hr == S_OK) hr = inPlace->GetWindow(&window);
    // Success codes alone do not count as active: the host must also name the same window it
    // passed as parent and supply a frame.
    Last().inPlaceActive = hr == S_OK && window == parent && frame != nullptr;
    if (frame) frame->Release();
    if (document) document->Release();
    inPlace->Release();
    return hr;
}

STDMETHODIMP StandInBrowser::Close(DWORD) {
    // The flag is cleared below, so a second Close does not tell the site of a deactivation again.
    if (m_site && Last().inPlaceActive) {
        IOleInPlaceSite* inPlace = nullptr;
        if (SUCCEEDED(m_site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) {
            inPlace->OnInPlaceDeactivate();
            inPlace->Release();
        }
    }
    Last().inPlaceActive = false;
    return S_OK;
}

STDMETHODIMP StandInBrowser::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
    if (riid != DIID_DWebBrowserEvents2) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP StandInBrowser::GetConnectionInterface(IID* iid) {
    *iid = DIID_DWebBrowserEvents2;
    return S_OK;
}

STDMETHODIMP StandInBrowser::GetConnectionPointContainer(IConnectionPointContainer** container) {
    *container = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP StandInBrowser::Advise(IUnknown* sink, DWORD* cookie) {
    // One sink at a time, which is why the cookie can be the constant 1. The reference from
    // QueryInterface is held until Unadvise or the destructor.
    if (m_sink) return CONNECT_E_ADVISELIMIT;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_sink)))) return CONNECT_E_CANNOTCONNECT;
    *cookie = 1;
    return S_OK;
}

STDMETHODIMP StandInBrowser::Unadvise(DWORD cookie) {
    if (cookie != 1 || !m_sink) return CONNECT_E_NOCONNECTION;
    m_sink->Release();
    m_sink = nullptr;
    return S_OK;
}

void StandInBrowser::OnMessage(UINT message, WPARAM, LPARAM) {
    if (message != kLoadMessage || m_queue.empty()) return;
    // Copied and removed before loading, since the sink may call Navigate or Stop during the
    // events and change the queue.
    auto page = m_queue.front();
    m_queue.erase(m_queue.begin());
    AddRef();  // a sink's report may let the browser go
    Load(page.first, page.second);
    Release();
}

// Blocks until the whole body is read. Returns the HTTP status, or 0 when no session or request
// could be opened; the body of an error page is read as well.
DWORD StandInBrowser::Fetch(const std::string& url, const std::string& headers, std::string& body) const {
    body.clear();
    HINTERNET session = InternetOpenA("StandInBrowser", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) return 0;
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                                         static_cast<DWORD>(headers.size()), INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, 0);
    DWORD status = 0;
    if (request) {
        DWORD size = sizeof status;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        char buffer[4096];
        DWORD read = 0;
        while (InternetReadFile(request, buffer, sizeof buffer, &read) && read) body.append(buffer, read);
        InternetCloseHandle(request);
    }
    InternetCloseHandle(session);
    return status;
}

// The sink's result is ignored; its answers come back through by-reference arguments. Without a
// sink those keep the values the caller set.
void StandInBrowser::Fire(DISPID id, VARIANTARG* args, UINT count) {
    if (!m_sink) return;
    DISPPARAMS params = {args, nullptr, count, 0};
    m_sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

void StandInBrowser::FireDocumentComplete(IDispatch* frame, const std::string& url) {
    VARIANT urlValue;
    urlValue.vt = VT_BSTR;
    urlValue.bstrVal = Wide(url);
    // Invoke takes arguments in reverse order, so the event's first parameter, the frame, is the
    // last element. Frame and URL are lent for the call: a sink that keeps them must add a
    // reference or copy the text.
    VARIANTARG args[2];
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = frame;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &urlValue;
    Fire(DISPID_DOCUMENTCOMPLETE, args, 2);
    SysFreeString(urlValue.bstrVal);
}

void StandInBrowser::FireNavigateError(IDispatch* frame, const std::string& url, const std::string& frameName,
                                       DWORD status) {
    VARIANT urlValue, nameValue, statusValue;
    urlValue.vt = VT_BSTR;
    urlValue.bstrVal = Wide(url);
    nameValue.vt = VT_BSTR;
    nameValue.bstrVal = Wide(frameName);
    statusValue.vt = VT_I4;
    statusValue.lVal = static_cast<LONG>(status);
    // The event's signature needs this argument, but the sink's answer is not read: the completion
    // that Load fires for a failed top page follows either way.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANTARG args[5];
    args[4].vt = VT_DISPATCH;
    args[4].pdispVal = frame;
    args[3].vt = VT_BYREF | VT_VARIANT;
    args[3].pvarVal = &urlValue;
    args[2].vt = VT_BYREF | VT_VARIANT;
    args[2].pvarVal = &nameValue;
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &statusValue;
    args[0].vt = VT_BYREF | VT_BOOL;
    args[0].pboolVal = &cancel;
    Fire(DISPID_NAVIGATEERROR, args, 5);
    SysFreeString(urlValue.bstrVal);
    SysFreeString(nameValue.bstrVal);
}

void StandInBrowser::Load(const std::string& url, const std::string& headers) {
    IDispatch* top = static_cast<IWebBrowser2*>(this);
    Fire(DISPID_DOWNLOADBEGIN, nullptr, 0);
    std::string body;
    DWORD status = Fetch(url, headers, body);
    if (status == 0 || status >= 400) {
        // A real browser then shows its own error page and completes that.
        FireNavigateError(top, url, "", status ? status : 0x800C0005u);
        FireDocumentComplete(top, url);
        return;
    }
    // A picture that never arrives: a real browser reports nothing until it does.
    if (body.find("<img src=\"/hang\">") != std::string::npos) return;
    size_t frame = body.find("<iframe src=\"");
    if (frame != std::string::npos) {
        size_t start = frame + 13, end = body.find('"', start);
        size_t host = url.find('/', url.find("://") + 3);
        std::string subUrl = url.substr(0, host) + body.substr(start, end - start);
        std::string subBody;
        DWORD subStatus = Fetch(subUrl, headers, subBody);
        if (subStatus == 0 || subStatus >= 400) {
            FireNavigateError(m_subFrame, subUrl, "inner", subStatus);
        } else {
            FireDocumentComplete(m_subFrame, subUrl);
        }
    }
    // The script is not run: the mere text stands for one attempt to open a window, however often
    // it occurs.
    if (body.find("window.open") != std::string::npos) {
        IDispatch* newWindow = nullptr;
        VARIANT_BOOL cancel = VARIANT_FALSE;
        VARIANTARG args[2];
        args[1].vt = VT_BYREF | VT_DISPATCH;
        args[1].ppdispVal = &newWindow;
        args[0].vt = VT_BYREF | VT_BOOL;
        args[0].pboolVal = &cancel;
        Fire(DISPID_NEWWINDOW2, args, 2);
        // cancel starts as false, so a sink that leaves it alone, or no sink at all, counts as
        // allowing the window.
        ++(cancel == VARIANT_TRUE ? Last().newWindowsCancelled : Last().newWindowsAllowed);
    }
    // The top page completes after its sub-frame, as in a real browser, so a sink can take this
    // event as the end of the whole page.
    FireDocumentComplete(top, url);
}
