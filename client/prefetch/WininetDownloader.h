// One asynchronous WinInet download at a time. WinInet's notifications are
// posted to a hidden window, so all the work runs on the thread that made the
// downloader; the engine learns the outcome through IHttpStatusCallback.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "client/prefetch/HiddenWindow.h"
#include "client/prefetch/HttpStatusCallback.h"

// The downloader's error codes; those marked "reaches the engine" go to IHttpStatusCallback::OnError.
enum DownloadErrorCode : uint32_t {
    kDownloadContentLength = 0,   // no usable Content-Length (logged only)
    kDownloadStatus = 1,          // final status outside 200 to 399 (reaches the engine)
    kDownloadRead = 2,            // a read failed (reaches the engine)
    kDownloadOpenInternet = 3,    // InternetOpenA failed (returned by Start)
    kDownloadShortBody = 4,       // the connection ended before Content-Length bytes (reaches the engine)
    kDownloadNoRequest = 5,       // response without a request handle (reaches the engine)
    kDownloadReadHandle = 6,      // read without a request handle (logged only)
    kDownloadOpenUrl = 7,         // InternetOpenUrlA failed (returned by Start)
    kDownloadQueryHeaders = 8,    // the raw headers could not be read (logged only)
    kDownloadCanonicalize = 10,   // InternetCanonicalizeUrlA failed (returned by Start)
    kDownloadCompleteNoRequest = 11,  // the request failed before a handle (reaches the engine)
    kDownloadCompleteRequest = 12,    // the request failed with a handle (reaches the engine)
    kDownloadEmptyUrl = 13,           // Start with an empty url
    kDownloadBodyTooLarge = 14,       // a kept body grew past kMaxKeptBody (reaches the engine)
};

// The three notifications, registered by name once per process.
struct DownloaderMessages {
    UINT dataRead;
    UINT requestComplete;
    UINT handleCreated;
    static const DownloaderMessages& Get();
};

class CWininetDownloader : public IHiddenWindowCallback {
public:
    static constexpr uint32_t kReadChunk = 4095;
    // A kept body is a manifest: none is this long.
    static constexpr uint32_t kMaxKeptBody = 1u << 20;
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; )";

    explicit CWininetDownloader(IHttpStatusCallback* callback);
    ~CWininetDownloader() override;
    CWininetDownloader(const CWininetDownloader&) = delete;
    CWininetDownloader& operator=(const CWininetDownloader&) = delete;

    // 0 when the download runs. The cookie block is not sent: WinInet adds its own store's cookies.
    uint32_t Start(uint32_t itemId, const std::string& url, const std::string& headerBlock,
                   const std::string& cookieBlock, bool keepBody);
    // Closes the handles and drops what is still queued for the window.
    void Close();

    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    const std::string& GetLastErrorText() const { return m_lastError; }
    HWND GetWindow() const { return m_window.GetHandle(); }
    bool IsFinished() const { return m_finished; }

private:
    enum class Phase { kIdle, kOpening, kReading, kDone };

    uint32_t Open(const std::string& url, const std::string& headerBlock);
    void ProcessResponse();
    // True when the body is complete; false while a read is pending or after a failure.
    bool ReadBody();
    void OnDataReady();
    // Takes the bytes of the read in m_buffers; true when the body is complete.
    bool TakeRead(DWORD length);
    void Fail(uint32_t code, const std::string& message, DWORD error);
    void Complete();
    void ReportError(uint32_t code, const std::string& message, DWORD error, bool withCallback);
    DWORD QueryHeader(DWORD level, std::string& text);

    static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

    CHiddenWindow m_window;
    IHttpStatusCallback* m_callback;
    HINTERNET m_session = nullptr;
    HINTERNET m_request = nullptr;
    std::string m_body;
    uint32_t m_bytesRead = 0;
    uint32_t m_expectedLength = 0;
    std::string m_lastError;
    bool m_keepBody = false;
    bool m_responseUsable = false;
    bool m_finished = false;
    uint32_t m_itemId = 0;
    Phase m_phase = Phase::kIdle;
    // A pending asynchronous read fills its slot after InternetReadFileExA has returned; a
    // slot still pending when the handles close is let go, never freed under WinInet.
    struct ReadSlot {
        INTERNET_BUFFERSA buffers;
        char data[kReadChunk + 1];
    };
    ReadSlot* m_slot;
    bool m_readPending = false;
};
