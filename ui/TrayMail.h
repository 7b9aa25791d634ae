// Messages to the tray window. The tray window's class is findable by any
// process, so the messages that act on the manager are honoured only when a
// sender in this process left a matching letter in the mailbox first; texts
// travel in the letter, never as pointers in the message. Portable.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"

namespace Ui {

enum TrayMessage : unsigned {
    kTrayIconCallback = 2258,
    kTrayExternalEnable = 2259,
    kTrayExternalShutdown = 2260,
    kTrayStartupError = 2261,
    kTrayExternalDisable = 2262,
    kTrayPopupBlocked = 3024,
    kTrayFeatureNotice = 3025,
    kTrayBrandNotice = 3026,
    kTrayPeriodEnd = 3027,
    kTrayActivityBegin = 3028,
    kTrayActivityBytes = 3029,
    kTrayActivityEnd = 3030,
    kTrayPageReport = 3031,
    kTrayPageUrl = 3032,
};

// The messages that need a letter.
bool IsGuardedTrayMessage(unsigned message);

struct TrayLetter {
    const void* window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    std::string text;
};

class TrayMailbox {
public:
    // Leaves a letter; a text message's wParam is set to the letter's own number.
    void Deposit(TrayLetter* letter);
    // Takes the oldest letter matching the message; false when there is none (a foreign sender).
    bool Collect(const void* window, unsigned message, uintptr_t wParam, intptr_t lParam, TrayLetter* out);
    // Letters never collected (the window went away).
    void Forget(const void* window);

private:
    std::mutex m_lock;
    std::vector<TrayLetter> m_letters;
    uintptr_t m_nextNumber = 1;
};

TrayMailbox& TrayMail();

// What a collected letter does: the manager's and the listener's calls of the
// guarded messages, apart from the page URL test (the tray window's own).
void DeliverTrayLetter(const TrayLetter& letter, AccUIDlgInterface* ui, ByteTracEvents* listener);

}  // namespace Ui
