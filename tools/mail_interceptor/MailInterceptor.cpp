// Stand-in for the e-mail interceptor (test use only). The real one sits in the
// mail client's process, turns its connection to the mail server toward the
// engine's POP3 or SMTP listener, and tells the engine where the connection was
// going. This one plays it from outside: for each rule it listens on 127.0.0.1
// (the address the test's mail client dials in place of the mail server), and
// for each connection there it takes the semaphore the engine serialises
// intercepted connections with, connects to the engine's listener, posts the
// destination with that connection's source port to the engine's HTTP thread as
// thread message 0x4C8, and relays
// bytes both ways until either side closes. With "window" in place of the
// thread id it posts 0x4C8 as the real one does, to the client's accelerator
// window, found by the class name the client wrote under "WN" of its e-mail
// values.
//
//   mail_interceptor PORT_FILE THREAD_ID|window NAME=LISTENER_PORT:DEST_IP:DEST_PORT ...
//
// PORT_FILE receives one line "NAME PORT" per rule once every listener is up; the
// program then runs until it is ended.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kMailDestination = 0x4C8;
constexpr DWORD kSerialiseWait = 30000;  // ms the engine may take to handle the previous connection

struct Rule {
    std::string name;
    uint16_t engineListener = 0;
    uint32_t destination = 0;  // network order
    uint16_t destinationPort = 0;
    SOCKET listener = INVALID_SOCKET;
};

DWORD g_engineThread = 0;  // 0: the client's accelerator window

bool PostDestination(WPARAM ports, LPARAM address) {
    if (g_engineThread) return PostThreadMessageA(g_engineThread, kMailDestination, ports, address);
    char windowClass[64] = {};
    DWORD size = sizeof windowClass;
    if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Corvanta\\QH\\EMailAccel", "WN", RRF_RT_REG_SZ, nullptr,
                     windowClass, &size) != ERROR_SUCCESS)
        return false;
    HWND window = FindWindowA(windowClass, nullptr);
    return window && PostMessageA(window, kMailDestination, ports, address);
}

bool ParseRule(const char* text, Rule* r) {
    std::string s(text);
    size_t eq = s.find('='), c1 = s.find(':', eq), c2 = s.rfind(':');
    if (eq == std::string::npos || c1 == std::string::npos || c2 == c1) return false;
    r->name = s.substr(0, eq);
    r->engineListener = uint16_t(atoi(s.substr(eq + 1, c1 - eq - 1).c_str()));
    r->destination = inet_addr(s.substr(c1 + 1, c2 - c1 - 1).c_str());
    r->destinationPort = uint16_t(atoi(s.substr(c2 + 1).c_str()));
    return r->engineListener && r->destinationPort && r->destination != INADDR_NONE;
}

// Copies one direction until its source closes, then ends the other side's sending.
void Pump(SOCKET from, SOCKET to) {
    char buffer[16384];
    for (;;) {
        int n = recv(from, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        for (int sent = 0; sent < n;) {
            int k = send(to, buffer + sent, n - sent, 0);
            if (k <= 0) {
                shutdown(from, SD_BOTH);
                return;
            }
            sent += k;
        }
    }
    shutdown(to, SD_SEND);
}

void Relay(SOCKET client, Rule rule) {
    // One intercepted connection at a time: the engine releases the semaphore once
    // it has handled the last one, which is how a destination finds its connection.
    HANDLE serialised = OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, "DriftwellEmailLSPSerialized");
    if (serialised) WaitForSingleObject(serialised, kSerialiseWait);

    SOCKET engine = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = htons(rule.engineListener);
    if (connect(engine, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "mail_interceptor: %s: the engine's listener refused (%d)\n", rule.name.c_str(),
                WSAGetLastError());
        if (serialised) {
            ReleaseSemaphore(serialised, 1, nullptr);
            CloseHandle(serialised);
        }
        closesocket(engine);
        closesocket(client);
        return;
    }
    // wParam: the destination port, and above it the port this connection comes from
    // (what the engine sees as its peer's), both in network order.
    sockaddr_in local{};
    int localLength = sizeof local;
    getsockname(engine, reinterpret_cast<sockaddr*>(&local), &localLength);
    WPARAM ports = WPARAM(htons(rule.destinationPort)) | (WPARAM(local.sin_port) << 16);
    if (!PostDestination(ports, LPARAM(rule.destination)))
        fprintf(stderr, "mail_interceptor: posting the destination failed (%lu)\n", GetLastError());
    if (serialised) CloseHandle(serialised);

    std::thread back(Pump, engine, client);
    Pump(client, engine);
    back.join();
    closesocket(engine);
    closesocket(client);
}

void Accept(Rule rule) {
    for (;;) {
        SOCKET client = accept(rule.listener, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::thread(Relay, client, rule).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: mail_interceptor PORT_FILE THREAD_ID|window NAME=LISTENER_PORT:DEST_IP:DEST_PORT ...\n");
        return 2;
    }
    g_engineThread = strcmp(argv[2], "window") == 0 ? 0 : DWORD(strtoul(argv[2], nullptr, 10));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
    std::vector<Rule> rules;
    std::string ports;
    for (int i = 3; i < argc; ++i) {
        Rule r;
        if (!ParseRule(argv[i], &r)) {
            fprintf(stderr, "mail_interceptor: bad rule %s\n", argv[i]);
            return 2;
        }
        r.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.1");
        int length = sizeof a;
        if (bind(r.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(r.listener, 8) != 0 ||
            getsockname(r.listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return 4;
        ports += r.name + " " + std::to_string(ntohs(a.sin_port)) + "\n";
        rules.push_back(r);
    }
    std::string temporary = std::string(argv[1]) + ".tmp";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f) return 5;
    fputs(ports.c_str(), f);
    fclose(f);
    MoveFileExA(temporary.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING);

    // Runs until the driver ends the process.
    std::vector<std::thread> acceptors;
    for (const Rule& r : rules) acceptors.emplace_back(Accept, r);
    for (std::thread& t : acceptors) t.join();
    return 0;
}
