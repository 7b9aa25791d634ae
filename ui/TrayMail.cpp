/*
 * Turns a collected letter into a call on the listener, and marks which tray messages need such a
 * letter at all.
 */
#include "ui/TrayMail.h"

namespace Ui {

// A plain range test, so guarded values must stay contiguous from 3024 to 3032; the icon callback,
// 2258, falls outside.
bool IsGuardedTrayMessage(unsigned message) { return message >= kTrayPopupBlocked && message <= kTrayPageUrl; }

void TrayMailbox::Deposit(TrayLetter* letter) {
    WindowMailbox::Deposit(letter, letter->message == kTrayPageReport || letter->message == kTrayPageUrl);
}

TrayMailbox& TrayMail() {
    static TrayMailbox mailbox;
    return mailbox;
}

// Both parameters are cut to their low 32 bits. A page URL has no case here, so it ends in the
// default branch without a listener call.
void DeliverTrayLetter(const TrayLetter& letter, ByteTracEvents* listener) {
    const auto w = static_cast<uint32_t>(letter.wParam);
    const auto l = static_cast<uint32_t>(letter.lParam);
    switch (letter.message) {
        case kTrayPopupBlocked: if (listener) listener->OnPopupBlocked(w == 1); break;
        case kTrayFeatureNotice: if (listener) listener->OnFeatureNotice(); break;
        case kTrayBrandNotice: if (listener) listener->OnBrandNotice(); break;
        case kTrayPeriodEnd: if (listener) listener->OnPeriodEnd(); break;
        case kTrayActivityBegin: if (listener) listener->OnActivityBegin(w); break;
        case kTrayActivityBytes: if (listener) listener->OnActivityBytes(w, l); break;
        case kTrayActivityEnd: if (listener) listener->OnActivityEnd(w, l); break;
        case kTrayPageReport: if (listener) listener->OnPageReport(letter.text); break;
        default: break;
    }
}

}  // namespace Ui
