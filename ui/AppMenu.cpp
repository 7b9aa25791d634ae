/*
 * Shows the application menu and runs what is chosen from it. ShowMenu picks the menu resource by
 * display state; Track loads it, lets OnInitMenu apply the edits from PlanMenu, waits for the
 * choice and hands it to OnCommand. Since each popup starts from a fresh copy of the resource,
 * edits made for an earlier state never pile up.
 */
#include "ui/AppMenu.h"

#include <string>

#include "ui/UiServices.h"

namespace Ui {

namespace {

UINT TrackPopup(HMENU popup, UINT flags, POINT point, HWND owner) {
    return static_cast<UINT>(TrackPopupMenuEx(popup, flags, point.x, point.y, owner, nullptr));
}

// Both go in at position 0, so the separator must come first to end up below the item.
void InsertAboveSeparator(HMENU menu, unsigned command, const std::string& text) {
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_STRING, command, text.c_str());
}

void InsertDefault(HMENU menu, unsigned command, const std::string& text) {
    InsertMenuA(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    MENUITEMINFOA item = {};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE;
    item.fType = MFT_STRING;
    item.fState = MFS_DEFAULT;
    item.wID = command;
    // The cast only satisfies the structure's type; inserting an item reads the text and does not
    // write to it.
    item.dwTypeData = const_cast<char*>(text.c_str());
    InsertMenuItemA(menu, 0, TRUE, &item);
}

}  // namespace

MenuTracker& Tracker() {
    static MenuTracker tracker{&TrackPopup};
    return tracker;
}

MenuBase::~MenuBase() {
    if (m_menu) DestroyMenu(m_menu);
}

void MenuBase::Track(HWND owner, POINT point, bool extended, UINT extraFlags) {
    // The menu of the last popup is kept until the next one or the destructor.
    if (m_menu) DestroyMenu(m_menu);
    m_menu = LoadMenuA(Services().resources, MAKEINTRESOURCEA(m_menuId));
    // A loaded menu resource is a menu bar; only its submenu can be tracked as a popup.
    HMENU popup = m_menu ? GetSubMenu(m_menu, 0) : nullptr;
    if (!popup) return;
    m_handler.OnInitMenu(popup, extended);

    HWND previous = GetForegroundWindow();
    // Without the owner in the foreground, a click outside would not close the menu.
    SetForegroundWindow(owner);
    HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_ARROW));
    const UINT chosen =
        Tracker().track(popup, extraFlags | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point, owner);
    SetCursor(cursor);
    PostMessageA(owner, WM_NULL, 0, 0);  // so the menu closes when the user clicks elsewhere
    if (previous) SetForegroundWindow(previous);
    // Runs after the old foreground window is restored. A cancelled menu arrives here as 0, for
    // which AccAppMenu finds no request.
    m_handler.OnCommand(chosen);
}

// Passing *this this early is fine because MenuBase only stores the reference.
AccAppMenu::AccAppMenu(AccUIDlgInterface* ui) : m_main(*this, IDM_TRAY_MAIN), m_startup(*this, IDM_TRAY_STARTUP), m_ui(ui) {}

void AccAppMenu::ShowMenu(HWND owner, POINT point, bool extended, UINT extraFlags) {
    switch (MenuFor(m_state)) {
        case MenuResource::None: return;
        case MenuResource::Startup: m_startup.Track(owner, point, extended, extraFlags); return;
        case MenuResource::Main: m_main.Track(owner, point, extended, extraFlags); return;
    }
}

void AccAppMenu::OnInitMenu(HMENU menu, bool extended) {
    // Order matters: each insertion goes to the top, so the last one planned ends up first in the
    // menu.
    for (const MenuEdit& edit : PlanMenu(m_state, extended, m_ui)) {
        switch (edit.kind) {
            case MenuEdit::InsertAboveSeparator: InsertAboveSeparator(menu, edit.command, LoadResString(edit.text)); break;
            case MenuEdit::InsertDefault: InsertDefault(menu, edit.command, LoadResString(edit.text)); break;
            case MenuEdit::Remove: RemoveMenu(menu, edit.command, MF_BYCOMMAND); break;
        }
    }
}

}  // namespace Ui
