/*
 * Runs one WinInet request as a small state machine fed by window messages. Start opens the
 * session and the url; StatusCallback only turns WinInet's notifications into posted messages, and
 * OnMessage moves the phase from opening to reading to done. ReadBody and TakeRead collect the
 * body until its end, after which Complete or Fail tells the callback. The messages carry no item
 * id, so Close has to empty the window's queue before the next download begins.
 */
#include "client/prefetch/WininetDownloader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/prefetch/Nvmap.h"

const DownloaderMessages& DownloaderMessages::Get() {
    // The order must match the fields of DownloaderMessages: dataRead, requestComplete,
    // handleCreated.
    static const DownloaderMessages messages = {
        RegisterWindowMessageA("WI_NOTIFICATION_TO_RESPONSE_DATA_READ"),
        RegisterWindowMessageA("WI_NOTIFICATION_ON_REQUEST_COMPLETE"),
        RegisterWindowMessageA("WI_NOTIFICATION_ON_INTERNET_HANDLE_CREATED"),
    };
    return messages;
}

CWininetDownloader::CWininetDownloader(IHttpStatusCallback* callback)
    : m_window(this), m_callback(callback), m_slot(new ReadSlot()) {
    DownloaderMessages::Get();
    m_window.Create();
}

CWininetDownloader::~CWininetDownloader() {
    // Close comes before the delete because it may swap m_slot: a slot with a read pending is left
    // to WinInet, and the fresh one is deleted here.
    Close();
    delete m_slot;
}

// A failure is returned and not sent to the callback. Apart from kDownloadEmptyUrl the result is
// the system's error number; the DownloadErrorCode appears only in the stored error text.
uint32_t CWininetDownloader::Start(uint32_t itemId, const std::string& url, const std::string& headerBlock,
                                   const std::string& cookieBlock, bool keepBody) {
    m_itemId = itemId;
    m_keepBody = keepBody;
    if (url.empty()) return kDownloadEmptyUrl;
    // The earlier download is dropped without OnError or OnComplete.
    if (m_session) Close();
    return Open(url, headerBlock);
}

uint32_t CWininetDownloader::Open(const std::string& url, const std::string& headerBlock) {
    m_session = InternetOpenA(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    if (!m_session) {
        DWORD error = GetLastError();
        ReportError(kDownloadOpenInternet, "open internet failed", error, false);
        return error;
    }
    // Set on the session before the url is opened, since the request handle inherits the callback
    // from it.
    INTERNET_STATUS_CALLBACK previous = InternetSetStatusCallback(m_session, &CWininetDownloader::StatusCallback);
    if (previous == INTERNET_INVALID_STATUS_CALLBACK) {
        // The invalid marker is -1 as a pointer, so the caller gets 0xFFFFFFFF.
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(INTERNET_INVALID_STATUS_CALLBACK));
    }
    m_responseUsable = false;
    m_finished = false;
    m_bytesRead = 0;
    m_expectedLength = 0;
    m_body.clear();

    char canonical[2084];
    DWORD size = sizeof canonical;
    if (!InternetCanonicalizeUrlA(url.c_str(), canonical, &size, 0)) {
        DWORD error = GetLastError();
        ReportError(kDownloadCanonicalize, "cononicalize url failed", error, false);
        return error;
    }
    // Only the web: a manifest may not make WinInet open files or other schemes (one it
    // cannot fetch may also fail inside its worker without any notification).
    URL_COMPONENTSA parts = {};
    // With all component pointers and lengths zero the call splits out no text and just gives the
    // scheme, which is all that is checked.
    parts.dwStructSize = sizeof parts;
    if (!InternetCrackUrlA(canonical, 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        ReportError(kDownloadOpenUrl, "InternetOpenURL failed", ERROR_INTERNET_UNRECOGNIZED_SCHEME, false);
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    }
    m_phase = Phase::kOpening;
    // The window handle travels as the request's context, so StatusCallback can post without
    // touching this object.
    HWND window = m_window.GetHandle();
    HINTERNET request = InternetOpenUrlA(m_session, canonical, headerBlock.empty() ? nullptr : headerBlock.c_str(),
                                         static_cast<DWORD>(headerBlock.size()),
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, reinterpret_cast<DWORD_PTR>(window));
    if (request) {
        // Finished at once: no completion will be notified, so one is posted here.
        m_request = request;
        PostMessageA(window, DownloaderMessages::Get().requestComplete, reinterpret_cast<WPARAM>(request), 0);
        return 0;
    }
    DWORD error = GetLastError();
    // The usual asynchronous case: Start reports success, and a later failure arrives through
    // OnError.
    if (error == ERROR_IO_PENDING) return 0;
    m_phase = Phase::kIdle;
    ReportError(kDownloadOpenUrl, "InternetOpenURL failed", error, false);
    return error;
}

// May run on a WinInet worker thread, so it touches no member. The fields are copied into the
// message because info need not outlive the call.
void CALLBACK CWininetDownloader::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    if (!info) return;
    HWND window = reinterpret_cast<HWND>(context);
    // Only the result field is read for a created handle: some WinInets pass the bare handle there.
    const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
    if (status == INTERNET_STATUS_HANDLE_CREATED) {
        PostMessageA(window, DownloaderMessages::Get().handleCreated, 0, static_cast<LPARAM>(result->dwResult));
    } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
        PostMessageA(window, DownloaderMessages::Get().requestComplete, static_cast<WPARAM>(result->dwResult),
                     static_cast<LPARAM>(result->dwError));
    }
}

void CWininetDownloader::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const DownloaderMessages& messages = DownloaderMessages::Get();
    if (message == messages.handleCreated) {
        // Keeping the handle early lets a failed request be told apart later: code 12 with a
        // handle, code 11 without one.
        if (m_phase == Phase::kOpening && lParam) m_request = reinterpret_cast<HINTERNET>(lParam);
    } else if (message == messages.requestComplete) {
        DWORD error = static_cast<DWORD>(lParam);
        if (m_phase == Phase::kOpening) {
            if (error) {
                // The phase is set before the report because OnError may start another download,
                // whose phase must not be overwritten afterwards.
                m_phase = Phase::kDone;
                ReportError(m_request ? kDownloadCompleteRequest : kDownloadCompleteNoRequest,
                            "Error completing request", error, true);
                return;
            }
            if (wParam) m_request = reinterpret_cast<HINTERNET>(wParam);
            m_phase = Phase::kReading;
            ProcessResponse();
            // Checked again because ProcessResponse may have ended the download, and its callbacks
            // may have closed or restarted it.
            if (m_phase == Phase::kReading && m_responseUsable) {
                PostMessageA(m_window.GetHandle(), messages.dataRead, 0, 0);
            }
        } else if (m_phase == Phase::kReading && m_readPending) {
            // The read is over, so the slot is ours again and a Close inside Fail can keep it. In
            // this phase wParam is the read's success, not a handle.
            m_readPending = false;
            if (error || !wParam) {
                Fail(kDownloadRead, "InternetReadFileEx failed..", error);
                return;
            }
            if (TakeRead(m_slot->buffers.dwBufferLength)) {
                Complete();
            } else if (m_phase == Phase::kReading) {
                // TakeRead also returns false after a failure, so the phase decides whether to go
                // on. Posting lets the window handle other messages between reads.
                PostMessageA(m_window.GetHandle(), messages.dataRead, 0, 0);
            }
        }
    } else if (message == messages.dataRead) {
        if (m_phase == Phase::kReading && m_responseUsable && !m_finished && !m_readPending) OnDataReady();
    }
}

void CWininetDownloader::ProcessResponse() {
    if (!m_request) {
        m_phase = Phase::kDone;
        ReportError(kDownloadNoRequest, "request handle invalid", 0, true);
        return;
    }
    std::string status;
    DWORD error = QueryHeader(HTTP_QUERY_STATUS_CODE, status);
    // An unreadable status counts as 0 and fails the range: 204 and 302 pass, 404 does not.
    int code = error ? 0 : std::atoi(status.c_str());
    m_responseUsable = code >= 200 && code <= 399;
    if (!m_responseUsable) {
        m_phase = Phase::kDone;
        ReportError(kDownloadStatus, "Status code: " + status, error, true);
        return;
    }
    std::string length;
    error = QueryHeader(HTTP_QUERY_CONTENT_LENGTH, length);
    // Not fatal: m_expectedLength stays 0, and the body then ends at the first empty read.
    if (error) {
        ReportError(kDownloadContentLength, "content length...", error, false);
    } else {
        unsigned long long value = std::strtoull(length.c_str(), nullptr, 10);
        // A length beyond 32 bits is capped: 5000000000 becomes 4294967295.
        m_expectedLength = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
    }
    std::string raw;
    error = QueryHeader(HTTP_QUERY_RAW_HEADERS_CRLF, raw);
    // The headers are only passed on to the callback, so the body is still read without them.
    if (error || raw.empty()) {
        ReportError(kDownloadQueryHeaders, "query headers failed...", error, false);
        return;
    }
    // The first line is the status line, not a name and value pair, and is skipped.
    size_t start = raw.find("\r\n");
    start = start == std::string::npos ? raw.size() : start + 2;
    while (start < raw.size()) {
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string::npos) end = raw.size();
        std::string name, value;
        if (NvmapParser::SplitPair(raw.substr(start, end - start), ':', name, value) && m_callback) {
            m_callback->OnHeader(m_itemId, name, value);
        }
        // After a CR the next round starts on the LF and sees an empty piece, so CRLF needs no
        // special case.
        start = end + 1;
    }
}

// Returns 0 or the system's error, and leaves text untouched on failure. One byte beyond the size
// given to WinInet stays zero as a terminator.
DWORD CWininetDownloader::QueryHeader(DWORD level, std::string& text) {
    std::vector<char> buffer(1024, '\0');
    DWORD size = 1023;
    if (!HttpQueryInfoA(m_request, level, buffer.data(), &size, nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) return error;
        // The failed call has put the needed length into size, so the second try fits.
        buffer.assign(size + 1, '\0');
        if (!HttpQueryInfoA(m_request, level, buffer.data(), &size, nullptr)) return GetLastError();
    }
    text.assign(buffer.data());
    return 0;
}

bool CWininetDownloader::ReadBody() {
    // Loops while reads finish at once. A read that pends leaves the loop, and OnMessage carries
    // on when it completes.
    for (;;) {
        if (!m_request) {
            ReportError(kDownloadReadHandle, "invalid handle to InternetReadFileEx..", 0, false);
            return false;
        }
        *m_slot = ReadSlot();
        m_slot->buffers.dwStructSize = sizeof(INTERNET_BUFFERSA);
        m_slot->buffers.lpvBuffer = m_slot->data;
        m_slot->buffers.dwBufferLength = kReadChunk;
        // Without IRF_NO_WAIT: a read that pends then fills the slot and its length itself,
        // where one with it may only say that data came and leave the slot empty.
        if (!InternetReadFileExA(m_request, &m_slot->buffers, IRF_ASYNC,
                                 reinterpret_cast<DWORD_PTR>(m_window.GetHandle()))) {
            DWORD error = GetLastError();
            // From here the slot belongs to WinInet: data-read messages are ignored until the
            // completion comes, and Close gives the slot up instead of reusing it.
            if (error == ERROR_IO_PENDING) {
                // The bytes arrive with the request-complete notification.
                m_readPending = true;
                return false;
            }
            Fail(kDownloadRead, "InternetReadFileEx failed..", error);
            return false;
        }
        if (TakeRead(m_slot->buffers.dwBufferLength)) return true;
        if (m_phase != Phase::kReading) return false;
    }
}

bool CWininetDownloader::TakeRead(DWORD length) {
    if (length > kReadChunk) length = kReadChunk;
    if (length == 0) {
        // An empty read marks the end. With 1000 bytes announced and 600 read it is a failure;
        // with no length announced it is a normal finish.
        if (m_expectedLength && m_bytesRead < m_expectedLength) {
            Fail(kDownloadShortBody, "body ended before its Content-Length", 0);
            return false;
        }
        m_finished = true;
        return true;
    }
    // Checked before appending: a kept body may reach exactly 1048576 bytes, and one more fails.
    // Other downloads are counted but not stored, so they have no such limit.
    if (m_keepBody && m_body.size() + length > kMaxKeptBody) {
        Fail(kDownloadBodyTooLarge, "manifest body too large", 0);
        return false;
    }
    if (m_keepBody) m_body.append(m_slot->data, length);
    m_bytesRead += length;
    // No empty read is needed when the length is known: of 5000 bytes, reads of 4095 and 905
    // finish the body. A longer body also ends the download, but m_finished stays false.
    if (m_expectedLength && m_bytesRead >= m_expectedLength) {
        m_finished = m_bytesRead == m_expectedLength;
        return true;
    }
    return false;
}

void CWininetDownloader::OnDataReady() {
    if (ReadBody()) Complete();
}

void CWininetDownloader::Complete() {
    m_phase = Phase::kDone;
    if (!m_callback) return;
    // The engine may start the next download from OnComplete: nothing of this one is touched after it.
    if (m_keepBody && !m_body.empty()) m_callback->OnData(m_itemId, m_body.data(), static_cast<uint32_t>(m_body.size()));
    m_callback->OnComplete(m_itemId);
}

void CWininetDownloader::Fail(uint32_t code, const std::string& message, DWORD error) {
    // Close sets the phase to idle and the handles to null, so kDone has to be set after it and
    // the report shows both handles as zero.
    Close();
    m_finished = true;
    m_phase = Phase::kDone;
    ReportError(code, message, error, true);
}

void CWininetDownloader::Close() {
    if (m_readPending) {
        // WinInet may still write into the pending read's slot: it is never freed.
        m_slot = new ReadSlot();
        m_readPending = false;
    }
    // The request goes before the session it came from. Each callback is removed first, so that
    // closing posts nothing new.
    for (HINTERNET* handle : {&m_request, &m_session}) {
        if (!*handle) continue;
        InternetSetStatusCallback(*handle, nullptr);
        InternetCloseHandle(*handle);
        *handle = nullptr;
    }
    m_responseUsable = false;
    m_phase = Phase::kIdle;
    MSG message;
    HWND window = m_window.GetHandle();
    // The messages are thrown away without being dispatched. Otherwise an old completion could be
    // taken for the next download's.
    while (window && PeekMessageA(&message, window, 0, 0, PM_REMOVE)) {
    }
}

void CWininetDownloader::ReportError(uint32_t code, const std::string& message, DWORD error, bool withCallback) {
    char system[1024] = {};
    // WinInet's own error texts live in its module and not in the system table, so both are
    // searched. If neither has the number, the text stays empty.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                   GetModuleHandleA("wininet.dll"), error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), system,
                   sizeof system, nullptr);
    std::string errorText = NvmapParser::Trim(system);
    char text[1024];
    auto o = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_session));
    auto r = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_request));
    if (error == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD extended = 0;
        char response[4097] = {};
        DWORD size = sizeof response;
        InternetGetLastResponseInfoA(&extended, response, &size);
        std::snprintf(text, sizeof text,
                      "[Handles o: 0x%08llx, r: 0x%08llx ], [LastError: %lu, %s], [Extended: %lu, %s], Context Info: "
                      "%u, %s ",
                      o, r, error, errorText.c_str(), extended, response, code, message.c_str());
    } else {
        std::snprintf(text, sizeof text, "[Handles o: 0x%08llx, r: 0x%08llx ], [LastError: %lu, %s], Context Info: %u, %s ",
                      o, r, error, errorText.c_str(), code, message.c_str());
    }
    m_lastError = text;
    // The text is stored in either case; without the callback it can still be read through
    // GetLastErrorText.
    if (withCallback && m_callback) m_callback->OnError(m_itemId, code, m_lastError);
}
