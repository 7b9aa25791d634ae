// The Windows tests' end of the stand-in transaction server's control port
// (tools/transaction_server): the driver that starts the server passes the port
// in ACC_TXN_CONTROL. One command per line, answers "<length>\n<payload>".
#pragma once

#include <winsock2.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace FrameworkTest {

class TransactionServerClient {
public:
    TransactionServerClient() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        const char* port = getenv("ACC_TXN_CONTROL");
        if (!port) throw std::runtime_error("ACC_TXN_CONTROL is not set: run through the driver");
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        DWORD timeout = 30000;
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sockaddr_in peer = {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(u_short(atoi(port)));
        peer.sin_addr.s_addr = inet_addr("127.0.0.1");
        if (connect(m_socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
            throw std::runtime_error("no control port");
        m_port = atoi(Command("PORT").c_str());
    }
    ~TransactionServerClient() {
        closesocket(m_socket);
        WSACleanup();
    }

    std::string Command(const std::string& line) {
        std::string out = line + "\n";
        send(m_socket, out.data(), int(out.size()), 0);
        std::string length;
        char c;
        while (recv(m_socket, &c, 1, 0) == 1 && c != '\n') length += c;
        size_t n = size_t(atoi(length.c_str()));
        std::string payload(n, '\0');
        size_t got = 0;
        while (got < n) {
            int r = recv(m_socket, &payload[got], int(n - got), 0);
            if (r <= 0) break;
            got += size_t(r);
        }
        payload.resize(got);
        return payload;
    }
    // The answer for the next transaction of that code (JSON object text).
    void Answer(const std::string& code, const std::string& json) { Expect("ANSWER " + code + " " + json); }
    void Default(const std::string& code, const std::string& json) { Expect("DEFAULT " + code + " " + json); }
    void Reset() { Expect("RESET"); }
    void Refuse(bool on) { Expect(on ? "REFUSE 1" : "REFUSE 0"); }
    int Count() { return atoi(Command("COUNT").c_str()); }
    // Blocks until the server has seen count requests (at most 30 s); the number seen.
    int WaitFor(int count) { return atoi(Command("WAIT " + std::to_string(count)).c_str()); }
    std::string Get(int index, const char* field) { return Command("GET " + std::to_string(index) + " " + field); }
    std::string Errors() { return Command("ERRORS"); }
    int Port() const { return m_port; }

private:
    // A command the server must take: anything but "OK" fails the test.
    void Expect(const std::string& line) {
        std::string reply = Command(line);
        if (reply != "OK") throw std::runtime_error(line + ": " + reply);
    }

    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
};

}  // namespace FrameworkTest
