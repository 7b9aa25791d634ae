// What the Solvane logic reaches outside itself: the dialer (through the
// client's IPC endpoint), the accelerator component's services, the prefetch
// engine and the user interface. Each is an interface so that the accelerator
// thread puts in the real ones and tests recording ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/params/AcceleratorParams.h"
#include "client/prefetch/IPrefetchEngine.h"
#include "framework/PrefetchSummary.h"

// The dialer's commands the client sends.
enum SolvaneDialerNotice : uint16_t {
    kNoticeRasDisconnected = 33,
    kNoticeDodDial = 34,
    kNoticeClockDialComplete = 35,
    kNoticeRasStartedAck = 44,
};

// The client's notices to the dialer.
class DialerLink {
public:
    virtual ~DialerLink() = default;
    // The command without data to the dialer's channel; false when no endpoint took it.
    virtual bool Send(uint16_t command) = 0;
    // While set, commands go to the window "HijackedWindow" instead.
    virtual void SetHijacked(bool hijacked) = 0;
};

// The accelerator component's services the Solvane manager uses.
class SolvaneComponent {
public:
    virtual ~SolvaneComponent() = default;
    // False before the component is there: the handlers then skip its part.
    virtual bool IsAvailable() = 0;
    virtual bool IsSAAMode() = 0;
    virtual bool IsConnectionValid() = 0;
    // Property access; false without the properties manager (or the property).
    virtual bool PutInt(const char* name, int32_t value) = 0;
    virtual bool PutString(const char* name, const std::string& value) = 0;
    virtual bool GetString(const char* name, std::string& out) = 0;
    // Writes the property store now.
    virtual void SaveProperties() = 0;
    // The AUTH token (the user's own value first) and the server list of the last log-in.
    virtual bool GetAuthToken(const std::string& user, std::string& out) = 0;
    virtual bool GetServerList(std::string& out) = 0;
    virtual void SetDialUpConnected() = 0;
    virtual void SetLanConnected() = 0;
    virtual void SetSessionType(bool kSession) = 0;
    virtual void AnnounceStarted() = 0;
    virtual void ReAuth() = 0;
    // A client-error record of the row with the message.
    virtual void ReportClientError(int32_t row, const std::string& message) = 0;
    virtual void StoreCredentials(const std::string& user, const std::string& password) = 0;
    virtual bool GetPrefetchData(std::string& out) = 0;
    virtual bool IsClockDialAllowed() = 0;
    // False when the property is missing.
    virtual bool GetClockDialTimeout(int32_t& seconds) = 0;
    virtual bool GetShowIE() = 0;
    virtual void SetLastPrefetchStatus(bool succeeded) = 0;
    virtual bool GetLastPrefetchStatus() = 0;
    virtual void SavePrefetchSummary(const PrefetchSummary& summary) = 0;
    virtual bool LoadPrefetchSummary(PrefetchSummary& summary) = 0;
    // The user name and password the dialer handed over last.
    virtual void GetCredentials(std::string& user, std::string& password) = 0;
    // Releases the log-in the properties manager holds back ("DELAY_AUTH_SIGNAL");
    // 0, or the system's error when it could not.
    virtual uint32_t ReleaseDelayedAuth() = 0;
    // A text for an attached debugger only.
    virtual void DebugOutput(const char* text) = 0;
};

// The prefetch engine as a clock-dial session drives it: nothing of it waits
// on the caller's thread but IPrefetchEngine::Stop (the stop and the wait, for
// the session's destruction only).
class PrefetchSessionEngine : public IPrefetchEngine {
public:
    virtual bool Start(IPrefetchNotifications* notifications, const std::string& manifest, uint32_t minutes,
                       bool showBrowser) = 0;
    // Called on the engine's thread as the last thing it does, each time it ends
    // (its session complete, or asked to end).
    virtual void SetEndNotice(std::function<void()> notice) = 0;
    // Asks a running engine's thread to end and returns at once; its end notice follows.
    virtual void AskToStop() = 0;
    // After the end notice: the thread's last steps, waited for briefly without
    // dispatching anything. False when the thread still runs (not its end).
    virtual bool AwaitEnd() = 0;
    // How long one item may take, for the sessions started afterwards.
    virtual void SetItemTimeout(uint32_t seconds) = 0;
};

// What the dialer's mode shows beyond the manager's user interface.
class SolvaneUi {
public:
    virtual ~SolvaneUi() = default;
    // The toolbar with its prefetch notice and the notifier with the summary.
    virtual void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) = 0;
};

// The browsers' proxy as the dialer's mode keeps it (DialerProxy).
class DialerBrowsers {
public:
    virtual ~DialerBrowsers() = default;
    // Points the browsers at the program, or withdraws them where they must not
    // stand (force: even disconnected with a usable line); true when they point here.
    virtual bool SetProxySettings(bool force) = 0;
    // Puts the user's own settings back, when the program's were set.
    virtual bool DisableProxySettings() = 0;
};

// The Solvane parts of the accelerator thread.
struct SolvaneLinks {
    SolvaneComponent& component;
    DialerLink& dialer;
    PrefetchSessionEngine& prefetch;
    SolvaneUi& ui;
    // Posts a message to the manager's own accelerator window.
    void (*postToWindow)(void* context, unsigned message);
    void* context;
};

// True when the store holds the log-in data of the user it names: the user, that
// user's server list and token.
bool HasValidAuthData(SolvaneComponent& component);
