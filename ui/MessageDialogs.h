// The program's own message boxes: a title and a message with simple markup and
// an OK button (dialog 255), or a plain message with a check box (dialog 258).
// Both grow to fit their text.
#pragma once

#include <windows.h>
#include <string>

#include "ui/ColorDlg.h"
#include "ui/HtmlStatic.h"

namespace Ui {

class CUserMsgDlg : public CColorDlg {
public:
    CUserMsgDlg(const std::string& message, const std::string& title);
    CUserMsgDlg(const std::string& message, UINT titleId);
    CUserMsgDlg(UINT messageId, UINT titleId);

    // Runs it with the owner; the id that ended it, -1 when it could not be set up.
    INT_PTR DoModal(HWND owner);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnInitDialog();
    std::string m_title;
    std::string m_message;
    Accel::CXHTMLStatic m_text;
};

class CUserMsgDlgEx : public CColorDlg {
public:
    CUserMsgDlgEx(UINT messageId, UINT titleId);

    INT_PTR DoModal(HWND owner);
    // The check box's state while the dialog is open, then the state it ended with.
    int GetCheck() const;
    void SetCheck(int state) { m_check = state; }
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void OnInitDialog();
    std::string m_title;
    std::string m_message;
    HWND m_checkBox = nullptr;
    int m_check = BST_UNCHECKED;
};

// Runs a CUserMsgDlg with the owner (the desktop when none); its result.
INT_PTR ShowUserMessage(UINT messageId, UINT titleId, HWND owner);
INT_PTR ShowUserMessage(const std::string& message, UINT titleId, HWND owner);

}  // namespace Ui
