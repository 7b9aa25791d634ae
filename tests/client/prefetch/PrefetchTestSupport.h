// Shared by the Windows prefetch tests: the scripted origin's address, a
// message pump with a deadline, and a recorder of downloader reports.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "client/prefetch/HttpStatusCallback.h"

namespace PrefetchTest {

// "http://127.0.0.1:<port>" of the origin the driver started; empty without one.
inline std::string OriginUrl(const std::string& path) {
    const char* port = std::getenv("ACC_PF_PORT");
    return port ? std::string("http://127.0.0.1:") + port + path : std::string();
}

// One request the origin saw: its path and its headers as "name: value" (names lower-case).
struct OriginRequest {
    std::string path;
    std::vector<std::string> headers;
    bool Has(const std::string& header) const {
        for (const auto& h : headers) {
            if (h == header) return true;
        }
        return false;
    }
    std::string Header(const std::string& name) const {
        for (const auto& h : headers) {
            if (h.compare(0, name.size() + 2, name + ": ") == 0) return h.substr(name.size() + 2);
        }
        return std::string();
    }
};

// The requests the origin saw since the last call, taken from its record.
inline std::vector<OriginRequest> TakeOriginRequests() {
    std::vector<OriginRequest> requests;
    HINTERNET session = InternetOpenA("record", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET request = session ? InternetOpenUrlA(session, OriginUrl("/__requests").c_str(), nullptr, 0,
                                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES, 0)
                                : nullptr;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (request && InternetReadFile(request, buffer, sizeof buffer, &read) && read) text.append(buffer, read);
    if (request) InternetCloseHandle(request);
    if (session) InternetCloseHandle(session);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        OriginRequest r;
        size_t tab = line.find('\t');
        r.path = line.substr(0, tab);
        while (tab != std::string::npos) {
            size_t next = line.find('\t', tab + 1);
            r.headers.push_back(line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1));
            tab = next;
        }
        requests.push_back(r);
        start = end + 1;
    }
    return requests;
}

// Dispatches this thread's messages until done() holds or timeoutMs passed; done()'s last answer.
inline bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 15000) {
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Some conditions change without a message: look again at least every 50 ms.
        DWORD wait = deadline - now < 50 ? static_cast<DWORD>(deadline - now) : 50;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return true;
}

struct StatusRecorder : IHttpStatusCallback {
    struct Header {
        uint32_t id;
        std::string name, value;
    };
    std::vector<Header> headers;
    std::vector<std::pair<uint32_t, std::string>> data;
    std::vector<uint32_t> completed;
    struct Error {
        uint32_t id, code;
        std::string text;
    };
    std::vector<Error> errors;

    void OnHeader(uint32_t id, const std::string& name, const std::string& value) override {
        headers.push_back({id, name, value});
    }
    void OnData(uint32_t id, const char* bytes, uint32_t length) override { data.push_back({id, std::string(bytes, length)}); }
    void OnComplete(uint32_t id) override { completed.push_back(id); }
    void OnError(uint32_t id, uint32_t code, const std::string& text) override { errors.push_back({id, code, text}); }
    size_t Outcomes() const { return completed.size() + errors.size(); }
};

}  // namespace PrefetchTest
