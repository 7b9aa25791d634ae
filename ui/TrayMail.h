// Messages to the tray window. The tray window's class is findable by any
// process, so the messages that act on the program are honoured only when a
// sender in this process left a matching letter in the mailbox first
// (Shared/WindowMail.h). Portable.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/WindowMail.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"

namespace Ui {

enum TrayMessage : unsigned {
    kTrayIconCallback = 2258,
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

using TrayLetter = WindowLetter;

// The tray window's letters: a text's message is numbered by its letter.
class TrayMailbox : public WindowMailbox {
public:
    void Deposit(TrayLetter* letter);
};

TrayMailbox& TrayMail();

// What a collected letter does: the listener's calls of the guarded messages,
// apart from the page URL test (the tray window's own).
void DeliverTrayLetter(const TrayLetter& letter, ByteTracEvents* listener);

}  // namespace Ui
