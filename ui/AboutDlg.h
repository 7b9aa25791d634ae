// The about dialog: the product texts, the build identifier, the executable's
// version and the session, with a picture at the left and a drawn OK button.
#pragma once

#include <windows.h>
#include <string>

#include "ui/AccUIDlgInterface.h"
#include "ui/Buttons.h"
#include "ui/DialogIcon.h"
#include "ui/HtmlStatic.h"
#include "ui/LeftGraphicDlg.h"

namespace Ui {

class CAccAboutDlg : public CLeftGraphicDlg {
public:
    CAccAboutDlg();

    void SetAboutInfo(const AccUIAboutInfo& about) { m_about = about; }
    INT_PTR DoModal(HWND owner);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    const std::string& VersionText() const { return m_version; }

private:
    void OnInitDialog();

    AccUIAboutInfo m_about;
    CTextButton m_ok;
    DialogIcon m_icon;
    Accel::CXHTMLStatic m_statics[5];
    std::string m_version;
};

// "%hu.%hu.%hu.%hu" of a fixed file version.
std::string FormatVersionQuad(DWORD versionMS, DWORD versionLS);

}  // namespace Ui
