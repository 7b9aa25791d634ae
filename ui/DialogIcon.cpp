/*
 * Loads the icon in the system's two sizes on the first Apply and keeps the handles for later
 * calls.
 */
#include "ui/DialogIcon.h"

#include "ui/UiServices.h"

namespace Ui {

namespace {
HICON LoadSized(int id, int widthMetric, int heightMetric) {
    return static_cast<HICON>(LoadImageA(Services().resources, MAKEINTRESOURCEA(id), IMAGE_ICON,
                                         GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), 0));
}
}  // namespace

void DialogIcon::Apply(HWND window) {
    // Each size is tested by itself, so one that failed to load is tried again at the next Apply
    // while the other is kept.
    if (!m_large) m_large = LoadSized(m_iconId, SM_CXICON, SM_CYICON);
    if (!m_small) m_small = LoadSized(m_iconId, SM_CXSMICON, SM_CYSMICON);
    if (m_large) SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_large));
    if (m_small) SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_small));
}

void DialogIcon::Free() {
    if (m_large) DestroyIcon(m_large);
    if (m_small) DestroyIcon(m_small);
    m_large = m_small = nullptr;
}

}  // namespace Ui
