// A stand-in for the browser control, for the hidden-browser tests: it loads
// each page with WinInet (synchronously, sending the headers it was given),
// and fires the DWebBrowserEvents2 a real browser would, from its own window's
// messages: NavigateError for a failed page or frame, NewWindow2 for a page
// that opens one, DocumentComplete for each frame and then the top one.
// A page names its one sub-frame as <iframe src="PATH">; one that holds
// <img src="/hang"> never ends loading, so the browser reports nothing.
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <ocidl.h>
#include <ole2.h>

#include <string>
#include <vector>

#include "client/prefetch/HiddenWindow.h"

// Plays the browser, the embedded OLE object, the connection point container and the connection
// point in one object, so the host and the event sink reach these roles through QueryInterface.
// Pages asked for wait in a queue with their headers and are handled from the messages of a hidden
// window, so page events reach the advised sink while the thread pumps messages. What happened is
// kept in a Record, which tests still read once the browser itself is gone. Interface methods that
// the hidden browser does not need answer E_NOTIMPL.
class StandInBrowser : public IWebBrowser2,
                       public IOleObject,
                       public IConnectionPointContainer,
                       public IConnectionPoint,
                       public IHiddenWindowCallback {
public:
    // What the tests read back.
    struct Record {
        std::vector<std::string> navigated;  // urls in order
        // One entry for each call, so a test that compares the whole vector also checks that there
        // was exactly one Navigate.
        std::vector<std::string> headers;    // the header argument of each Navigate
        // The page that opens a window is expected to give 1 here and 0 in newWindowsAllowed; the
        // other page cases expect 0 in both.
        int newWindowsCancelled = 0;
        int newWindowsAllowed = 0;
        int stops = 0;
        bool silent = false;
        bool visible = false;
        // Follows the current state: tests expect true once the host has created the control and
        // false after the host is destroyed.
        bool inPlaceActive = false;
        // Read after the last reference should have been dropped, so a leaked reference shows up
        // as true. This is why the record cannot be a member of the browser object.
        bool alive = false;
    };
    static Record& Last();
    // The seam's factory: a new stand-in (also the one Last() describes).
    static HRESULT Create(IWebBrowser2** browser);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    // This one override fills the AddRef slot of each COM base, so the object has a single count
    // whichever interface pointer a caller holds.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    // With type information, name lookup and Invoke all refused, the object cannot be driven by
    // late binding; callers must use the IWebBrowser2 methods directly.
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // IWebBrowser2: what the hidden browser uses.
    STDMETHODIMP Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData, VARIANT* Headers) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Quit() override;
    STDMETHODIMP get_Document(IDispatch** document) override;
    // VARIANT_TRUE is -1, not 1, so a test for true must compare with VARIANT_FALSE or
    // VARIANT_TRUE and not with the number 1.
    STDMETHODIMP put_Visible(VARIANT_BOOL value) override;
    STDMETHODIMP get_Visible(VARIANT_BOOL* value) override;
    STDMETHODIMP put_Silent(VARIANT_BOOL value) override;
    STDMETHODIMP get_Silent(VARIANT_BOOL* value) override;
    // IOleObject: what the host uses.
    STDMETHODIMP SetClientSite(IOleClientSite* site) override;
    // By the COM rules a returned interface pointer carries its own reference, which the caller
    // releases.
    STDMETHODIMP GetClientSite(IOleClientSite** site) override;
    STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND parent, LPCRECT) override;
    STDMETHODIMP Close(DWORD) override;
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // First half of connecting a sink: the host asks for the events interface by its id, then
    // calls Advise on the point it gets. Container and point are the same class here.
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    // The class has two Advise overloads. This one, taking IUnknown, is IConnectionPoint's and
    // connects the event sink; the one taking IAdviseSink further down is IOleObject's and is
    // refused. Unadvise has the same signature in both interfaces, so one body has to serve both.
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    // Also IOleObject::Unadvise, which the host never needs.
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Runs when a message reaches m_window, whose callback this object is. Without a message loop
    // on the thread no page event is fired, so tests have to pump after Navigate.
    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The rest of the two interfaces is not used by the hidden browser.
    STDMETHODIMP GoBack() override { return E_NOTIMPL; }
    STDMETHODIMP GoForward() override { return E_NOTIMPL; }
    STDMETHODIMP GoHome() override { return E_NOTIMPL; }
    STDMETHODIMP GoSearch() override { return E_NOTIMPL; }
    STDMETHODIMP Refresh() override { return E_NOTIMPL; }
    STDMETHODIMP Refresh2(VARIANT *Level) override { return E_NOTIMPL; }
    STDMETHODIMP get_Application(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_Parent(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_Container(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_TopLevelContainer(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP get_Type(BSTR *Type) override { return E_NOTIMPL; }
    STDMETHODIMP get_Left(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Left(LONG Left) override { return E_NOTIMPL; }
    STDMETHODIMP get_Top(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Top(LONG Top) override { return E_NOTIMPL; }
    STDMETHODIMP get_Width(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Width(LONG Width) override { return E_NOTIMPL; }
    STDMETHODIMP get_Height(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Height(LONG Height) override { return E_NOTIMPL; }
    STDMETHODIMP get_LocationName(BSTR *LocationName) override { return E_NOTIMPL; }
    STDMETHODIMP get_LocationURL(BSTR *LocationURL) override { return E_NOTIMPL; }
    // Refused, as is get_ReadyState, so loading cannot be polled; the events are the way to learn
    // that a page has ended.
    STDMETHODIMP get_Busy(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP ClientToWindow(int *pcx, int *pcy) override { return E_NOTIMPL; }
    STDMETHODIMP PutProperty(BSTR Property, VARIANT vtValue) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperty(BSTR Property, VARIANT *pvtValue) override { return E_NOTIMPL; }
    STDMETHODIMP get_Name(BSTR *Name) override { return E_NOTIMPL; }
    // Gives no window handle, so a test that needs the host window must take it from the wrapper
    // instead.
    STDMETHODIMP get_HWND(SHANDLE_PTR *pHWND) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullName(BSTR *FullName) override { return E_NOTIMPL; }
    STDMETHODIMP get_Path(BSTR *Path) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusBar(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusText(BSTR *StatusText) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusText(BSTR StatusText) override { return E_NOTIMPL; }
    STDMETHODIMP get_ToolBar(int *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_ToolBar(int Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_MenuBar(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_MenuBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullScreen(VARIANT_BOOL *pbFullScreen) override { return E_NOTIMPL; }
    STDMETHODIMP put_FullScreen(VARIANT_BOOL bFullScreen) override { return E_NOTIMPL; }
    // Refused, so a caller that moved from Navigate to Navigate2 would load nothing here and leave
    // no url or headers in the record.
    STDMETHODIMP Navigate2(VARIANT *URL, VARIANT *Flags, VARIANT *TargetFrameName, VARIANT *PostData, VARIANT *Headers) override { return E_NOTIMPL; }
    STDMETHODIMP QueryStatusWB(OLECMDID cmdID, OLECMDF *pcmdf) override { return E_NOTIMPL; }
    STDMETHODIMP ExecWB(OLECMDID cmdID, OLECMDEXECOPT cmdexecopt, VARIANT *pvaIn, VARIANT *pvaOut) override { return E_NOTIMPL; }
    STDMETHODIMP ShowBrowserBar(VARIANT *pvaClsid, VARIANT *pvarShow, VARIANT *pvarSize) override { return E_NOTIMPL; }
    STDMETHODIMP get_ReadyState(READYSTATE *plReadyState) override { return E_NOTIMPL; }
    STDMETHODIMP get_Offline(VARIANT_BOOL *pbOffline) override { return E_NOTIMPL; }
    STDMETHODIMP put_Offline(VARIANT_BOOL bOffline) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsBrowser(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsBrowser(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsDropTarget(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsDropTarget(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_TheaterMode(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_TheaterMode(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_AddressBar(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_AddressBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_Resizable(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_Resizable(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override { return E_NOTIMPL; }
    STDMETHODIMP SetMoniker(DWORD dwWhichMoniker, IMoniker *pmk) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker **ppmk) override { return E_NOTIMPL; }
    // WINBOOL is the MinGW-w64 name for BOOL. The parameter type must match the one in the SDK
    // headers, or override fails to compile.
    STDMETHODIMP InitFromData(IDataObject *pDataObject, WINBOOL fCreation, DWORD dwReserved) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD dwReserved, IDataObject **ppDataObject) override { return E_NOTIMPL; }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB **ppEnumOleVerb) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return E_NOTIMPL; }
    STDMETHODIMP IsUpToDate() override { return E_NOTIMPL; }
    STDMETHODIMP GetUserClassID(CLSID *pClsid) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD dwFormOfType, LPOLESTR *pszUserType) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL *psizel) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL *psizel) override { return E_NOTIMPL; }
    // Not the event sink's connection: this overload is for IAdviseSink notifications of
    // IOleObject.
    STDMETHODIMP Advise(IAdviseSink *pAdvSink, DWORD *pdwConnection) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA **ppenumAdvise) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD *pdwStatus) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE *pLogpal) override { return E_NOTIMPL; }

private:
    // Constructor and destructor are private, so instances come from Create and end through the
    // reference count. Neither a local variable nor a delete from outside will compile.
    StandInBrowser();
    ~StandInBrowser() override;
    // Loads url; the HTTP status (0 when it could not be fetched) and the body.
    DWORD Fetch(const std::string& url, const std::string& headers, std::string& body) const;
    // Takes the url and headers as they were stored in one entry of m_queue.
    void Load(const std::string& url, const std::string& headers);
    // IDispatch::Invoke expects event arguments last first. For DocumentComplete(pDisp, URL), slot
    // 0 holds the URL and slot 1 the frame's pDisp.
    void Fire(DISPID id, VARIANTARG* args, UINT count);
    // The frame argument is what tells a sub-frame's completion from the page's own: m_subFrame
    // stands for the inner frame, the browser itself for the top one. A sink that ignored it would
    // take the first completion for the end of the page.
    void FireDocumentComplete(IDispatch* frame, const std::string& url);
    // The status is the plain HTTP code, such as 404, which the error text shows in hex as 0x194.
    // The frame name ends up in that text too, as in "frame (inner)".
    void FireNavigateError(IDispatch* frame, const std::string& url, const std::string& frameName, DWORD status);

    // Starts at 1, so the creator already holds the first reference without calling AddRef.
    LONG m_references = 1;
    CHiddenWindow m_window;
    // Null until a sink is advised, and a raw pointer, so whoever stores or clears it has to keep
    // the reference count by hand. The same holds for m_site.
    IDispatch* m_sink = nullptr;
    IOleClientSite* m_site = nullptr;
    // Has no initializer here, so the constructor must set it. It has to be a different object
    // from the browser, because a sink tells frames apart by comparing pointers.
    IDispatch* m_subFrame;  // a distinct object standing for a sub-frame
    // The strings are held by value, since the BSTR and VARIANT arguments of Navigate belong to
    // the caller and may be freed once it returns.
    std::vector<std::pair<std::string, std::string>> m_queue;  // pages asked for: url, headers
};
