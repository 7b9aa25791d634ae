// The accelerator in the notification area: the tray window that hears the
// icon's mouse and the process's messages, and the animated icon (the needle).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <map>
#include <string>
#include <vector>

#include "Shared/MessageWindow.h"
#include "ui/AccLooks.h"
#include "ui/AppMenu.h"
#include "ui/ByteTracEvents.h"
#include "ui/NeedleAnimation.h"
#include "ui/TrayMail.h"

namespace Ui {

// The Shell's notification icons; tests put in their own to see what was asked.
struct TrayShell {
    BOOL (*notify)(DWORD message, NOTIFYICONDATAA* data) = nullptr;
};
TrayShell& Shell();

class TimerCallback {
public:
    explicit TimerCallback(UINT_PTR id) : m_id(id) {}
    virtual ~TimerCallback() = default;
    virtual void OnTimer() = 0;
    UINT_PTR TimerId() const { return m_id; }
    void SetTimerId(UINT_PTR id) { m_id = id; }

private:
    UINT_PTR m_id;
};

class TrayWindow : public MessageWindow {
public:
    static constexpr const char* kClassName = "TRWCN___Class";

    TrayWindow(AccUIDlgInterface* ui, ByteTracEvents* listener);
    ~TrayWindow() override;

    bool Create();
    bool SetTimer(TimerCallback* callback, UINT interval);
    bool KillTimer(TimerCallback* callback);

    void SetDisplayState(DisplayState state);
    DisplayState GetDisplayState() const { return m_state; }
    AccAppMenu& Menu() { return m_menu; }
    HWND MenuOwner() const { return m_menuOwner; }
    const std::string& LastPageUrl() const { return m_lastPageUrl; }
    bool LastPageExcluded() const { return m_excluded; }

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // How senders in this process reach a tray window; anything else that
    // arrives under these messages is ignored.
    static BOOL Post(HWND tray, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT Send(HWND tray, UINT message, WPARAM wParam, LPARAM lParam);
    // Page reports and page URLs (kTrayPageReport, kTrayPageUrl): the text goes in the letter.
    static BOOL PostText(HWND tray, UINT message, const std::string& text);

private:
    class TrayTimer : public TimerCallback {
    public:
        explicit TrayTimer(TrayWindow& owner) : TimerCallback(2), m_owner(owner) {}
        void OnTimer() override;

    private:
        TrayWindow& m_owner;
    };

    void OnTrayNotify(UINT mouseMessage);
    void ShowTrayMenu();
    void OnPageUrl(const std::string& url);

    AccAppMenu m_menu;
    std::map<UINT_PTR, TimerCallback*> m_timers;
    AccUIDlgInterface* m_ui;
    DisplayState m_state = DisplayState::ServiceDisabled;
    TrayTimer m_clickTimer{*this};
    POINT m_clickPoint{};
    ByteTracEvents* m_listener;
    std::string m_lastPageUrl;
    bool m_excluded = false;
    HWND m_menuOwner = nullptr;
};

class TrayRevAnimate : public TimerCallback {
public:
    static constexpr UINT kIconId = 1;

    TrayRevAnimate(AccUIDlgInterface* ui, ByteTracEvents* listener);
    ~TrayRevAnimate() override;

    int AddFrame(UINT iconId);
    bool SetSpecialIcons(UINT icon1, UINT tip1, UINT icon2, UINT tip2);
    void SetFirstTip(UINT tip);
    bool AddIcon(unsigned frame);
    void DeleteIcon();
    bool SetIcon(HICON icon);
    bool ShowFrame(unsigned n);
    void SetTip(const std::string& text);
    void StartNeedle(unsigned n) { m_needle.Start(n); }
    void Pulse() { m_needle.Pulse(); }
    void SetDisplayState(DisplayState state);
    void SetFrameInterval(UINT ms) { m_interval = ms; }
    void OnTimer() override;

    TrayWindow& Window() { return m_window; }
    NeedleAnimation& Needle() { return m_needle; }

private:
    NOTIFYICONDATAA IconData(UINT flags) const;
    HICON FrameIcon(unsigned n) const { return n < m_frames.size() ? m_frames[n] : nullptr; }

    NeedleAnimation m_needle{0};
    UINT m_interval = 500;
    std::vector<HICON> m_frames;
    HICON m_special1 = nullptr;
    HICON m_special2 = nullptr;
    TrayWindow m_window;
    std::string m_tips[3];  // first (enabled), second (disabled), third (unavailable)
    AccUIDlgInterface* m_ui;
};

}  // namespace Ui
