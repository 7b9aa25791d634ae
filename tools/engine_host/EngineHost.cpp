// The engine test host: a Windows program that plays the accelerator client's
// part towards the engine. It owns a notification window and records every
// message the engine posts there, one JSON line each (with the server
// information that comes with it), in the message file; a driver steers it
// through line commands on a loopback control connection.
//
//   engine_host CONTROL_PORT_FILE MESSAGE_FILE
//
// It listens on an ephemeral 127.0.0.1 port, writes the port number to
// CONTROL_PORT_FILE and serves one driver connection at a time. Commands
// (one line each, answered "OK ..." or "ERR ..."):
//   init key=value ...     DWLCore_Initialize with the defaults changed by the pairs:
//                          user password host port localport pop3 smtp email store storekb
//                          quality retries handshake idle openperiod openlimit
//                          connecttimeout loglevel linespeed threshold solvane brisk connect
//                          preferred v5first v5second plainlog (a plain-text copy of the
//                          engine's lines at loglevel, for drivers that show them)
//   start | startconnect | stop | shutdown
//   user TEXT | password TEXT | host TEXT | serverport N | quality N
//   setting ROW VALUE      DWLCore_SetRequestSetting
//   session DOD CLK AUTH CONN CLOSE OFFLINE TRIED CDS   DWLCore_SetSolvaneParameters
//   localport              the port the engine listens on (or tries next)
//   mail PORT A.B.C.D SRC  posts the mail destination 0x4C8 to the HTTP thread for the
//                          mail connection from local port SRC
//   threadid               the HTTP thread's id (for the e-mail interceptor's stand-in)
//   stats                  the 24 words of DWLCore_GetStatistics
//   urlcache put URL FILE  files FILE as the browser's URL-cache entry of URL (as a browser
//                          keeps the picture it showed)
//   urlcache get URL FILE  copies the entry of URL (what the full-quality writer committed)
//                          to FILE; "OK size", or "ERR" when there is none
//   quit                   stops and shuts the engine down and ends the program
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Shared/DataFolder.h"
#include "client/cache/BrowserCacheWriter.h"
#include "common/core/LogRouter.h"
#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/ServerInfo.h"

namespace {

FILE* g_messages = nullptr;
std::mutex g_messagesLock;
HWND g_window = nullptr;
DWORD g_mainThread = 0;
uint64_t g_started = 0;
WinInetBrowserCacheWriterFactory g_cacheWriters;  // full-quality images into the browser's cache

std::string Json(const char* s) {
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", *p);
            out += b;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

std::string InfoJson(const ServerMessageBox* info) {
    std::ostringstream o;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&info->serverAddress);
    o << "{\"address\":\"" << int(a[0]) << "." << int(a[1]) << "." << int(a[2]) << "." << int(a[3]) << "\""
      << ",\"version\":[" << info->serverMajor << "," << info->serverMinor << "," << info->serverBuild << "]"
      << ",\"text1\":" << (info->serverText1 ? Json(info->serverText1) : "null")
      << ",\"text2\":" << (info->serverText2 ? Json(info->serverText2) : "null")
      << ",\"url\":" << (info->updateUrl ? Json(info->updateUrl) : "null") << ",\"buttons\":" << info->buttons
      << ",\"icon\":" << info->icon << ",\"text\":" << (info->text ? Json(info->text) : "null") << ",\"actions\":["
      << info->buttonActions[0] << "," << info->buttonActions[1] << "," << info->buttonActions[2] << "],\"urls\":[";
    for (int i = 0; i < 3; ++i) o << (i ? "," : "") << (info->buttonUrls[i] ? Json(info->buttonUrls[i]) : "null");
    o << "],\"trailing\":" << (info->trailingText ? Json(info->trailingText) : "null") << "}";
    return o.str();
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsDWLCoreMessage(message)) {
        std::ostringstream line;
        line << "{\"msg\":" << message << ",\"wparam\":" << uint64_t(wParam)
             << ",\"ms\":" << (GetTickCount64() - g_started);
        if (DWLCoreCarriesServerInfo(message) && lParam) {
            // The copy is ours: the engine made it for this message alone.
            ServerMessageBox* info = reinterpret_cast<ServerMessageBox*>(lParam);
            line << ",\"info\":" << InfoJson(info);
            DWLCore_ReleaseServerInfo(info);
        }
        line << "}\n";
        std::lock_guard<std::mutex> hold(g_messagesLock);
        fputs(line.str().c_str(), g_messages);
        fflush(g_messages);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string g_plainLog;  // "plainlog=PATH" of init

void Set(char* field, size_t size, const std::string& value) {
    memset(field, 0, size);
    strncpy(field, value.c_str(), size - 1);
}

DWLCoreConfig MakeConfig(std::istringstream& in) {
    DWLCoreConfig c;
    c.notifyWindow = g_window;
    c.browserCacheWriterFactory = &g_cacheWriters;
    c.objectStoreSizeKB = 1024;
    c.connectTimeout = 5;
    std::string pair;
    while (in >> pair) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        long n = strtol(value.c_str(), nullptr, 10);
        if (key == "user") Set(c.userName, sizeof c.userName, value);
        else if (key == "password") Set(c.password, sizeof c.password, value);
        else if (key == "host") Set(c.serverHost, sizeof c.serverHost, value);
        else if (key == "preferred") Set(c.preferredServerAddress, sizeof c.preferredServerAddress, value);
        else if (key == "store") Set(c.objectStorePath, sizeof c.objectStorePath, value);
        else if (key == "cachefolder") Set(c.clientCacheFolder, sizeof c.clientCacheFolder, value);
        else if (key == "port") c.serverPort = uint32_t(n);
        else if (key == "localport") c.localHttpPort = int32_t(n);
        else if (key == "pop3") c.pop3Port = int32_t(n);
        else if (key == "smtp") c.smtpPort = int32_t(n);
        else if (key == "email") c.emailAcceleration = uint32_t(n);
        else if (key == "storekb") c.objectStoreSizeKB = int32_t(n);
        else if (key == "quality") c.imageQuality = uint32_t(n);
        else if (key == "retries") c.connectRetries = uint32_t(n);
        else if (key == "handshake") c.handshakeTimeout = int32_t(n);
        else if (key == "idle") c.idlePeriod = int32_t(n);
        else if (key == "openperiod") c.openRatePeriod = int32_t(n);
        else if (key == "openlimit") c.openRateLimit = uint32_t(n);
        else if (key == "connecttimeout") c.connectTimeout = uint32_t(n);
        else if (key == "loglevel") c.logLevel = int32_t(n);
        else if (key == "linespeed") c.lineSpeedTestSize = uint16_t(n);
        else if (key == "threshold") c.lineSpeedThreshold = uint32_t(n);
        else if (key == "solvane") c.solvaneMode = uint8_t(n);
        else if (key == "brisk") c.briskEnabled = uint8_t(n);
        else if (key == "connect") c.connectRequested = uint8_t(n);
        else if (key == "v5first") c.v5First = uint32_t(n);
        else if (key == "v5second") c.v5Second = uint32_t(n);
        else if (key == "plainlog") g_plainLog = value;
    }
    return c;
}

std::string Answer(uint32_t result) { return result ? "OK 1" : "ERR 0"; }

// The engine's lines in plain text, for a driver that shows them when a test fails.
class PlainLogWriter : public LogWriter {
public:
    PlainLogWriter(FILE* file, int minLevel) : LogWriter(minLevel), m_file(file) {}
    ~PlainLogWriter() override { fclose(m_file); }
    int Write(int level, const char* format, va_list args, const char* source, int line) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const char* base = strrchr(source ? source : "", '/');
        fprintf(m_file, "%llu %d %s.%d: ", (unsigned long long)(GetTickCount64() - g_started), level,
                base ? base + 1 : source, line);
        vfprintf(m_file, format, args);
        fputc('\n', m_file);
        fflush(m_file);
        return 0;
    }

private:
    FILE* m_file;
    std::mutex m_lock;
};



std::string PutUrlCacheEntry(const std::string& url, const std::string& file) {
    char local[MAX_PATH];
    if (!CreateUrlCacheEntryA(url.c_str(), 0, "", local, 0)) return "ERR create " + std::to_string(GetLastError());
    if (!CopyFileA(file.c_str(), local, FALSE)) return "ERR copy " + std::to_string(GetLastError());
    FILETIME never = {};
    if (!CommitUrlCacheEntryA(url.c_str(), local, never, never, NORMAL_CACHE_ENTRY, nullptr, 0, nullptr, nullptr))
        return "ERR commit " + std::to_string(GetLastError());
    return "OK";
}

std::string GetUrlCacheEntry(const std::string& url, const std::string& file) {
    DWORD size = 0;
    GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size);
    if (size == 0) return "ERR no entry";
    std::vector<char> buffer(size);
    auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    if (!GetUrlCacheEntryInfoA(url.c_str(), info, &size) || !info->lpszLocalFileName) return "ERR no entry";
    if (!CopyFileA(info->lpszLocalFileName, file.c_str(), FALSE)) return "ERR copy " + std::to_string(GetLastError());
    return "OK " + std::to_string(info->dwSizeLow);
}

// One command line; false for quit.
bool Execute(const std::string& line, std::string* reply) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::istringstream args(rest);
    if (command == "init") {
        g_plainLog.clear();
        DWLCoreConfig c = MakeConfig(args);
        uint32_t r = DWLCore_Initialize(&c);
        if (r && !g_plainLog.empty())
            if (FILE* f = fopen(g_plainLog.c_str(), "ab"))
                LogRouter::GetInstance()->AddWriter(new PlainLogWriter(f, c.logLevel < 0 ? 4 : c.logLevel));
        *reply = Answer(r);
    } else if (command == "start") {
        *reply = Answer(DWLCore_StartHTTPThread());
    } else if (command == "startconnect") {
        *reply = Answer(DWLCore_StartHTTPThreadAndConnect());
    } else if (command == "stop") {
        uint64_t t = GetTickCount64();
        uint32_t r = DWLCore_StopHTTPThread();
        *reply = Answer(r) + " " + std::to_string(GetTickCount64() - t);
    } else if (command == "shutdown") {
        *reply = Answer(DWLCore_Shutdown());
    } else if (command == "user") {
        *reply = Answer(DWLCore_SetUserName(rest.c_str()));
    } else if (command == "password") {
        *reply = Answer(DWLCore_SetPassword(rest.c_str()));
    } else if (command == "host") {
        *reply = Answer(DWLCore_SetServerHost(rest.c_str()));
    } else if (command == "serverport") {
        *reply = Answer(DWLCore_SetServerPort(atoi(rest.c_str())));
    } else if (command == "quality") {
        *reply = Answer(DWLCore_SetImageQuality(uint32_t(atoi(rest.c_str()))));
    } else if (command == "urlcache") {
        std::string verb, url, file;
        args >> verb >> url >> file;
        *reply = verb == "put" ? PutUrlCacheEntry(url, file) : GetUrlCacheEntry(url, file);
    } else if (command == "setting") {
        int row = 0;
        long value = 0;
        args >> row >> value;
        uint32_t v = uint32_t(value);
        *reply = Answer(DWLCore_SetRequestSetting(row, &v));
    } else if (command == "session") {
        int v[8] = {};
        for (int& x : v) args >> x;
        SolvaneParameters p;
        p.dialOnDemand = uint8_t(v[0]);
        p.clockDial = uint8_t(v[1]);
        p.authStatus = uint32_t(v[2]);
        p.connectionStatus = uint32_t(v[3]);
        p.closeTunnel = uint8_t(v[4]);
        p.offlineBrowsing = uint8_t(v[5]);
        p.currentServerTried = uint8_t(v[6]);
        p.clockDialSession = uint8_t(v[7]);
        *reply = Answer(DWLCore_SetSolvaneParameters(&p));
    } else if (command == "localport") {
        uint32_t port = 0;
        *reply = DWLCore_GetLocalPort(&port) ? "OK " + std::to_string(port) : "ERR 0";
    } else if (command == "mail") {
        int port = 0, source = 0;
        std::string address;
        args >> port >> address >> source;
        uint32_t thread = 0;
        if (!DWLCore_GetHTTPThreadId(&thread) || !thread) {
            *reply = "ERR no thread";
        } else {
            WPARAM ports = MailDestinationWParam(htons(uint16_t(port)), htons(uint16_t(source)));
            BOOL ok = PostThreadMessageA(thread, WM_DWL_MAIL_DESTINATION, ports, LPARAM(inet_addr(address.c_str())));
            *reply = ok ? "OK 1" : "ERR post";
        }
    } else if (command == "threadid") {
        uint32_t thread = 0;
        *reply = DWLCore_GetHTTPThreadId(&thread) && thread ? "OK " + std::to_string(thread) : "ERR no thread";
    } else if (command == "stats") {
        DWLCoreStatistics s{};
        if (!DWLCore_GetStatistics(&s)) {
            *reply = "ERR 0";
        } else {
            std::string words = "OK";
            for (uint32_t w : s.words) words += " " + std::to_string(w);
            *reply = words;
        }
    } else if (command == "quit") {
        DWLCore_StopHTTPThread();
        DWLCore_Shutdown();
        *reply = "OK bye";
        return false;
    } else {
        *reply = "ERR unknown command";
    }
    return true;
}

void Serve(SOCKET listener) {
    for (;;) {
        SOCKET s = accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        std::string buffer;
        bool quit = false;
        char chunk[4096];
        for (;;) {
            int n = recv(s, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::string reply;
                quit = !Execute(line, &reply);
                reply += "\n";
                send(s, reply.data(), int(reply.size()), 0);
                if (quit) break;
            }
            if (quit) break;
        }
        closesocket(s);
        if (quit) {
            PostThreadMessageA(g_mainThread, WM_QUIT, 0, 0);
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: engine_host CONTROL_PORT_FILE MESSAGE_FILE\n");
        return 2;
    }
    g_started = GetTickCount64();
    g_mainThread = GetCurrentThreadId();
    g_messages = fopen(argv[2], "ab");
    if (!g_messages) return 3;
    CreateDirectories(GetDataFolder());  // the engine log "dwl.lg" goes there, as with the client

    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "EngineHostNotify";
    RegisterClassA(&wc);
    g_window = CreateWindowA(wc.lpszClassName, "engine host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);
    if (!g_window) return 4;

    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = 0;
    int length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 5;
    std::string temporary = std::string(argv[1]) + ".tmp";
    FILE* portFile = fopen(temporary.c_str(), "wb");
    if (!portFile) return 6;
    fprintf(portFile, "%d\n", ntohs(a.sin_port));
    fclose(portFile);
    MoveFileExA(temporary.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING);

    std::thread control(Serve, listener);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    closesocket(listener);
    control.join();
    fclose(g_messages);
    return 0;
}
