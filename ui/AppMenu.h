// The application menu of the tray and the toolbar: loads the menu of the
// display state, adds the state's items, tracks it and runs the chosen command.
#pragma once

#include <windows.h>

#include "ui/AccUIDlgInterface.h"
#include "ui/AppMenuPlan.h"

namespace Ui {

class IMenuCommand {
public:
    virtual ~IMenuCommand() = default;
    virtual void OnInitMenu(HMENU menu, bool extended) = 0;
    virtual void OnCommand(unsigned command) = 0;
};

// One menu resource of the resource library, loaded afresh for each popup.
class MenuBase {
public:
    MenuBase(IMenuCommand& handler, UINT menuId) : m_handler(handler), m_menuId(menuId) {}
    virtual ~MenuBase();
    MenuBase(const MenuBase&) = delete;
    MenuBase& operator=(const MenuBase&) = delete;

    virtual void Track(HWND owner, POINT point, bool extended, UINT extraFlags);

private:
    IMenuCommand& m_handler;
    UINT m_menuId;
    HMENU m_menu = nullptr;
};

// How a popup is tracked; tests put in their own to choose an item.
struct MenuTracker {
    UINT (*track)(HMENU popup, UINT flags, POINT point, HWND owner) = nullptr;
};
MenuTracker& Tracker();

class AccAppMenu : public IMenuCommand {
public:
    explicit AccAppMenu(AccUIDlgInterface* ui);

    void SetDisplayState(DisplayState state) { m_state = state; }
    DisplayState GetDisplayState() const { return m_state; }

    void ShowMenu(HWND owner, POINT point, bool extended, UINT extraFlags);
    // The tray's way: extended items, aligned to the right of the point.
    void ShowAt(HWND owner, int x, int y) { ShowMenu(owner, {x, y}, true, TPM_RIGHTALIGN); }

    void OnInitMenu(HMENU menu, bool extended) override;
    void OnCommand(unsigned command) override { RunMenuCommand(command, m_ui); }

private:
    DisplayState m_state = DisplayState::Unavailable;
    MenuBase m_main;
    MenuBase m_startup;
    AccUIDlgInterface* m_ui;
};

}  // namespace Ui
