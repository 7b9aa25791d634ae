// Test host: local HTTP/1.1 proxies between a browser and one origin server,
// driven by a select loop, for the Linux-side script test.
//
//   http_proxy_host ORIGIN_PORT PORT_FILE STOP_FILE LOG_FILE [SECONDS]
//
// Listens on three ephemeral ports of 127.0.0.1 and writes them to PORT_FILE as
// "default N", "keepsent N" and "nopipe N" lines: the engine's default proxy
// set-up, the same with keep-sent requests, and one without pipelining. Every
// browser connection gets its own connection to 127.0.0.1:ORIGIN_PORT. Ends
// when STOP_FILE exists or after SECONDS (120).
#include <winsock2.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "common/net/Connection.h"
#include "common/net/HTTP1p1Proxy.h"
#include "common/net/Socket.h"

#include "TestHeaderConfigs.h"

namespace {

// Log sink that writes each message as one line and flushes it at once, so the log on disk holds
// what was logged up to the moment the host stops or is killed. It borrows the FILE; main opens
// and closes it.
class FileWriter : public LogWriter {
public:
    explicit FileWriter(FILE* file) : LogWriter(kLogTrace), m_file(file) {}
    int Write(int level, const char* format, va_list args, const char* source, int line) override {
        fprintf(m_file, "%d %s:%d: ", level, source, line);
        vfprintf(m_file, format, args);
        fputc('\n', m_file);
        return fflush(m_file);
    }

private:
    FILE* m_file;
};

// One listening port and the two settings that MakeProxy copies into the proxies accepted on it.
// The name is the word written before the port number in PORT_FILE.
struct Listener {
    const char* name;
    bool keepSent;
    bool pipelining;
    Socket socket;
};

// Tests by opening for reading, so a file that is there but cannot be opened counts as missing.
bool Exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// Pairs an accepted browser socket with a new origin socket. The result of the connect is not
// looked at here; a failure reaches the proxy through the error set in main's loop. Ownership is
// switched on for the connections and the proxy, as main keeps a pointer to the proxy alone and
// deletes nothing else.
HTTP1p1Proxy* MakeProxy(Socket* browser, uint16_t originPort, const Listener& l, int32_t id) {
    auto* origin = new Socket;
    origin->ConnectToHost("127.0.0.1", originPort, true, SOCK_STREAM, -1);
    ConnectionConfig owns{true};
    HTTPProxyConfig c{};
    c.clientLimit = c.serverLimit = 32768;
    c.ownsClientConnection = c.ownsServerConnection = true;
    c.rateInterval = 300;
    SetTestHeaderConfigs(&c);
    // The settings that differ per listener are written after the shared test set-up, so they have
    // the last word.
    c.allowPipelining = l.pipelining;
    c.keepSentRequests = l.keepSent;
    c.channelId = id;
    return new HTTP1p1Proxy(new Connection(browser, &owns), new Connection(origin, &owns), &c);
}

// A side of a proxy without a socket reports INVALID_SOCKET, which must not get into a set handed
// to select.
void Set(SOCKET s, fd_set* set) {
    if (s != INVALID_SOCKET) FD_SET(s, set);
}

bool IsSet(SOCKET s, fd_set* set) { return s != INVALID_SOCKET && FD_ISSET(s, set); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: http_proxy_host ORIGIN_PORT PORT_FILE STOP_FILE LOG_FILE [SECONDS]\n");
        return 2;
    }
    const uint16_t originPort = static_cast<uint16_t>(atoi(argv[1]));
    const char* portFile = argv[2];
    const char* stopFile = argv[3];
    const double limit = argc > 5 ? atof(argv[5]) : 120.0;
    FILE* log = fopen(argv[4], "w");
    if (log) LogRouter::GetInstance()->AddWriter(new FileWriter(log));
    Socket::WsaStartup();
    TransientString::Initialize();

    Listener listeners[] = {{"default", false, true, {}}, {"keepsent", true, true, {}}, {"nopipe", false, false, {}}};
    std::string ports;
    for (Listener& l : listeners) {
        // Port 0 lets the system choose a free port, which getsockname then reads back from the
        // bound socket.
        if (!l.socket.Listen(0, "127.0.0.1", true, 16, SOCK_STREAM, -1)) {
            fprintf(stderr, "http_proxy_host: cannot listen\n");
            return 1;
        }
        sockaddr_in local{};
        int size = sizeof local;
        getsockname(l.socket.GetHandle(), reinterpret_cast<sockaddr*>(&local), &size);
        ports += std::string(l.name) + " " + std::to_string(ntohs(local.sin_port)) + "\n";
    }
    // The ports go to a temporary name and are moved into place, so a script waiting for PORT_FILE
    // cannot read it half written. By then the three sockets are listening.
    const std::string temporary = std::string(portFile) + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) return 1;
    fputs(ports.c_str(), f);
    fclose(f);
    if (!MoveFileExA(temporary.c_str(), portFile, MOVEFILE_REPLACE_EXISTING)) return 1;

    std::vector<HTTP1p1Proxy*> proxies;
    int32_t nextId = 1;
    const clock_t start = clock();
    while (!Exists(stopFile) && double(clock() - start) / CLOCKS_PER_SEC < limit) {
        fd_set reads, writes, errors;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_ZERO(&errors);
        bool pending = false;
        for (Listener& l : listeners) Set(l.socket.GetHandle(), &reads);
        for (HTTP1p1Proxy* p : proxies) {
            if (p->WantClientRead()) Set(p->GetClientFD(), &reads);
            if (p->WantClientWrite()) Set(p->GetClientFD(), &writes);
            if (p->WantServerRead()) Set(p->GetServerFD(), &reads);
            if (p->WantServerWrite()) {
                Set(p->GetServerFD(), &writes);
                Set(p->GetServerFD(), &errors);  // a connect that failed shows here
            }
            // Bytes a proxy has already buffered do not make its socket readable. With such bytes
            // waiting select must only poll, or they would sit there for the full 50 ms.
            pending = pending || (p->WantClientRead() && p->HasPendingClientData()) ||
                      (p->WantServerRead() && p->HasPendingServerData());
        }
        timeval wait{0, pending ? 0 : 50000};
        select(0, &reads, &writes, &errors, &wait);

        for (Listener& l : listeners) {
            if (!IsSet(l.socket.GetHandle(), &reads)) continue;
            // The new proxy takes part in the loop below in this same pass, but its sockets were
            // not in the sets select saw.
            if (Socket* browser = l.socket.Accept(true)) proxies.push_back(MakeProxy(browser, originPort, l, nextId++));
        }
        for (size_t i = 0; i < proxies.size();) {
            HTTP1p1Proxy* p = proxies[i];
            // Both handles are read before a handler runs, so the tests below ask about the ones
            // select saw, even if a handler closes a socket.
            const SOCKET client = p->GetClientFD(), server = p->GetServerFD();
            if (IsSet(client, &reads) || (p->WantClientRead() && p->HasPendingClientData())) p->HandleClientReadEvent();
            if (IsSet(server, &reads) || (p->WantServerRead() && p->HasPendingServerData())) p->HandleServerReadEvent();
            if (IsSet(client, &writes)) p->HandleClientWriteEvent();
            if (IsSet(server, &writes) || IsSet(server, &errors)) p->HandleServerWriteEvent();
            if (p->CheckAlive()) {
                ++i;
            } else {
                // The index stays put after the erase, because the next proxy has moved into this
                // slot.
                delete p;
                proxies.erase(proxies.begin() + static_cast<long>(i));
            }
        }
    }
    // The proxies go first, so that what they log while closing still finds a writer. The writers
    // go before fclose, since FileWriter holds the FILE pointer.
    for (HTTP1p1Proxy* p : proxies) delete p;
    LogRouter::GetInstance()->DeleteAllWriters();
    if (log) fclose(log);
    return 0;
}
