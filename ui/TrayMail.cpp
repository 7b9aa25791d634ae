#include "ui/TrayMail.h"

namespace Ui {

bool IsGuardedTrayMessage(unsigned message) {
    return (message >= kTrayExternalEnable && message <= kTrayExternalDisable) ||
           (message >= kTrayPopupBlocked && message <= kTrayPageUrl);
}

namespace {
bool CarriesText(unsigned message) { return message == kTrayPageReport || message == kTrayPageUrl; }
}  // namespace

void TrayMailbox::Deposit(TrayLetter* letter) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (CarriesText(letter->message)) letter->wParam = m_nextNumber++;
    m_letters.push_back(*letter);
}

bool TrayMailbox::Collect(const void* window, unsigned message, uintptr_t wParam, intptr_t lParam,
                          TrayLetter* out) {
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

void TrayMailbox::Forget(const void* window) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto it = m_letters.begin(); it != m_letters.end();) it = it->window == window ? m_letters.erase(it) : it + 1;
}

TrayMailbox& TrayMail() {
    static TrayMailbox mailbox;
    return mailbox;
}

void DeliverTrayLetter(const TrayLetter& letter, AccUIDlgInterface* ui, ByteTracEvents* listener) {
    const auto w = static_cast<uint32_t>(letter.wParam);
    const auto l = static_cast<uint32_t>(letter.lParam);
    switch (letter.message) {
        case kTrayExternalEnable: if (ui) ui->Handle({Command::ExternalEnable, letter.lParam != 0 ? 1 : 0}); break;
        case kTrayExternalShutdown: if (ui) ui->Handle({Command::ExternalShutdown}); break;
        case kTrayStartupError: if (ui) ui->Handle({Command::StartupError, int(w)}); break;
        case kTrayExternalDisable: if (ui) ui->Handle({Command::ExternalDisable}); break;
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
