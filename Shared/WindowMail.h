// Messages a window carries out only when they come from this process. A
// window's class can be found by any process, so a message that acts on the
// program is honoured only when a sender of this process left a matching letter
// in the mailbox before posting or sending it; a text travels in the letter,
// never as a pointer in the message. Portable, header only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct WindowLetter {
    const void* window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    std::string text;
};

class WindowMailbox {
public:
    // Leaves a letter; numbered: its wParam becomes the letter's own number (a text's message).
    void Deposit(WindowLetter* letter, bool numbered) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (numbered) letter->wParam = m_nextNumber++;
        m_letters.push_back(*letter);
    }
    // Takes the oldest letter matching the message; false when there is none (a foreign sender).
    bool Collect(const void* window, unsigned message, uintptr_t wParam, intptr_t lParam, WindowLetter* out) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_letters.begin(); it != m_letters.end(); ++it) {
            if (it->window == window && it->message == message && it->wParam == wParam && it->lParam == lParam) {
                *out = std::move(*it);
                m_letters.erase(it);
                return true;
            }
        }
        return false;
    }
    // Letters never collected (the window went away).
    void Forget(const void* window) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_letters.begin(); it != m_letters.end();)
            it = it->window == window ? m_letters.erase(it) : it + 1;
    }

private:
    std::mutex m_lock;
    std::vector<WindowLetter> m_letters;
    uintptr_t m_nextNumber = 1;
};
