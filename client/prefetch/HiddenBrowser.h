// The hidden browser of a prefetch session: IEWrapper makes and drives the
// browser object; IEHostSession holds it with its event sink and the two
// registry values a session sets; DownloadDispatcher sends pages to the
// browser and everything else to the WinInet downloader.
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/prefetch/BrowserSink.h"
#include "client/prefetch/HttpStatusCallback.h"
#include "client/prefetch/RegistryValueGuard.h"
#include "client/prefetch/WininetDownloader.h"

// Where the browser object and its version come from: the system's control, or a test's stand-in.
struct BrowserSeam {
    HRESULT (*createBrowser)(IWebBrowser2** browser);
    int (*majorVersion)();
    static const BrowserSeam kSystem;
};

class IIEWrapper {
public:
    virtual ~IIEWrapper() = default;
    // The browser with a reference for the caller; null when none could be made.
    virtual IWebBrowser2* Create() = 0;
    virtual void Destroy() = 0;
    virtual void Show(bool visible) = 0;
    virtual void Stop() = 0;
    virtual HRESULT Navigate(const std::string& url, const std::string& headerBlock, const std::string& cookieBlock) = 0;
};

class IEWrapper : public IIEWrapper {
public:
    static constexpr int kShownWidth = 640;
    static constexpr int kShownHeight = 480;

    explicit IEWrapper(const BrowserSeam& seam) : m_seam(seam) {}
    ~IEWrapper() override { Destroy(); }

    IWebBrowser2* Create() override;
    void Destroy() override;
    void Show(bool visible) override;
    void Stop() override;
    HRESULT Navigate(const std::string& url, const std::string& headerBlock, const std::string& cookieBlock) override;

    HWND GetHostWindow() const { return m_host; }

private:
    const BrowserSeam& m_seam;
    IWebBrowser2* m_browser = nullptr;
    HWND m_host = nullptr;
};

class IEHostSession {
public:
    // 0x4005: no browser could be made.
    static constexpr uint32_t kNoBrowser = 16389;

    IEHostSession(IHttpStatusCallback* callback, const BrowserSeam& seam);
    ~IEHostSession();
    IEHostSession(const IEHostSession&) = delete;
    IEHostSession& operator=(const IEHostSession&) = delete;

    // 0 when the page loads; the low 16 bits of a failing HRESULT otherwise.
    uint32_t Navigate(uint32_t itemId, const std::string& url, const std::string& headerBlock,
                      const std::string& cookieBlock);
    void SetShowBrowser(bool show);
    void Stop() { m_wrapper.Stop(); }
    IEWrapper& Wrapper() { return m_wrapper; }

private:
    bool EnsureBrowser();
    HRESULT Advise();

    IWebBrowser2* m_browser = nullptr;
    IHttpStatusCallback* m_callback;
    CBrowserSink* m_sink = nullptr;
    RegistryValueGuard m_checkAssociations;
    RegistryValueGuard m_noSplash;
    bool m_showBrowser = false;
    bool m_eventsConnected = false;
    const BrowserSeam& m_seam;
    IEWrapper m_wrapper;
};

class DownloadDispatcher {
public:
    enum class Kind { kNone, kDownloader, kBrowser };

    DownloadDispatcher(IHttpStatusCallback* engine, const BrowserSeam& seam);
    ~DownloadDispatcher();

    // 0 when the download runs: pages to the browser, the rest to the downloader.
    uint32_t Download(uint32_t itemId, const std::string& url, bool html, const std::string& headerBlock,
                      const std::string& cookieBlock, bool root);
    void Cancel();
    // Lets go of the download in flight for good: a browser that never reported is
    // made anew, so that nothing of its page reaches the next item.
    void Abandon();
    void SetShowBrowser(bool show) {
        m_showBrowser = show;
        m_host->SetShowBrowser(show);
    }
    Kind InFlight() const { return m_kind; }

private:
    Kind m_kind = Kind::kNone;
    IHttpStatusCallback* m_engine;
    const BrowserSeam& m_seam;
    bool m_showBrowser = false;
    std::unique_ptr<CWininetDownloader> m_downloader;
    std::unique_ptr<IEHostSession> m_host;
};
