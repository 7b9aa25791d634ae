// A yes-or-no question in the dialogs' colours (dialog 279).
#pragma once

#include <windows.h>
#include <string>

#include "ui/ColorDlg.h"
#include "ui/DialogIcon.h"

namespace Ui {

class ConfirmDialog : public CColorDlg {
public:
    ConfirmDialog();

    void SetTexts(const std::string& title, const std::string& question);
    // Asks over the owner: 1 for yes, 0 for no (also when the dialog cannot be shown).
    int Ask(HWND owner);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::string m_title;
    std::string m_question;
    DialogIcon m_icon;
};

// The question of the two string ids asked over the active window; 1 for yes.
int AskYesNo(ConfirmDialog& dialog, UINT titleId, UINT questionId);

}  // namespace Ui
