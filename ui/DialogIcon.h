// A window icon of the resource library in its large and small sizes, given to
// a dialog and freed with this object.
#pragma once

#include <windows.h>

namespace Ui {

class DialogIcon {
public:
    explicit DialogIcon(int iconId) : m_iconId(iconId) {}
    ~DialogIcon() { Free(); }
    DialogIcon(const DialogIcon&) = delete;
    DialogIcon& operator=(const DialogIcon&) = delete;

    // Loads both sizes (once) and sets them on the window.
    void Apply(HWND window);

private:
    void Free();
    int m_iconId;
    HICON m_large = nullptr;
    HICON m_small = nullptr;
};

}  // namespace Ui
