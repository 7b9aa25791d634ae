// The list of sites excluded from acceleration (dialog 143): a site typed or
// picked from the recently visited ones is checked and added; OK keeps the list.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "ui/AccUIDlgInterface.h"
#include "ui/Buttons.h"
#include "ui/ColorDlg.h"
#include "ui/DialogIcon.h"
#include "ui/HtmlStatic.h"

namespace Ui {

class CProxyExclusionDlg : public CColorDlg {
public:
    CProxyExclusionDlg();

    // Both ";" lists; the excluded ones change only by OK.
    void SetSites(const std::string& excluded, const std::string& recent);
    const std::string& ExcludedSites() const { return m_excluded; }
    void SetUi(AccUIDlgInterface* ui) { m_ui = ui; }

    // Runs it over the owner; 1198 after OK.
    INT_PTR DoModal(HWND owner);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The list's entries in order.
    std::vector<std::string> ListedSites() const;

private:
    void OnInitDialog();
    void OnAdd();
    std::string TextToAdd() const;
    bool IsListed(const std::string& site) const;

    HWND m_combo = nullptr;
    CListBoxEx m_list;
    std::string m_excluded;
    std::string m_recent;
    Accel::CXHTMLStatic m_statics[3];
    std::string m_helpUrl;
    DialogIcon m_icon;
    AccUIDlgInterface* m_ui = nullptr;
};

}  // namespace Ui
