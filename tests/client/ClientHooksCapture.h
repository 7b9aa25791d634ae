// Replaces the client's hook table for one test: keeps every user message and
// error row (and, through LogCapture, every log line), and answers the admin and
// Windows 9x questions as told.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/hooks/ClientHooks.h"

namespace ClientTest {

struct Captured {
    std::vector<unsigned> messages;  // message ids; every title must be the client's own
    std::vector<unsigned> titles;
    std::vector<int> rows;
    bool admin = true;
    bool win9x = false;
};

inline Captured*& Current() {
    static Captured* current = nullptr;
    return current;
}

class CapturedHooks : public Captured, public LogCapture {
public:
    CapturedHooks() {
        Current() = this;
        GetClientHooks() = ClientHooks{
            [](unsigned id, unsigned title) {
                Current()->messages.push_back(id);
                Current()->titles.push_back(title);
                return 1;
            },
            [](int row) { Current()->rows.push_back(row); },
            [] { return Current()->admin; },
            [] { return Current()->win9x; },
        };
    }
    ~CapturedHooks() {
        GetClientHooks() = DefaultClientHooks();
        Current() = nullptr;
    }
    CapturedHooks(const CapturedHooks&) = delete;
    CapturedHooks& operator=(const CapturedHooks&) = delete;

    void Clear() {
        LogCapture::Clear();
        messages.clear();
        titles.clear();
        rows.clear();
    }
};

}  // namespace ClientTest
