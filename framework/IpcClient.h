// Window-message IPC between endpoints of one class ("IpcClient_wnd") on named
// channels: the dialer's and ours. Short commands travel in the two message
// words; commands with data in a 2308-byte record inside an unnamed file
// mapping whose handle is duplicated into the receiver.
//
//     IpcClient ipc;
//     ipc.SetTrustedProcess(launcherPid);        // only the launcher is heard
//     ipc.SetListener(&listener, kIpcNotifyAll);
//     ipc.Create("Tavi_rcomaccel");
//     ipc.BroadcastCommunique("Tavi_rcomexec", 44, nullptr, 0);
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "framework/IpcWire.h"

// The endpoint's status word.
enum IpcStatus : uint32_t {
    kIpcOk = 0,
    kIpcNotEndpoint = 1,      // the target window is not an endpoint
    kIpcAlreadyCreated = 2,
    kIpcNotCreated = 3,
    kIpcMissingArgument = 4,
    kIpcNameTooLong = 5,      // also: data longer than kIpcMaxData
    kIpcNoResources = 6,      // the mapping or the window thread was not made
};

// Bits of the message number above kIpcMessageBase.
enum IpcMessageBits : UINT {
    kIpcMessageBase = 0x400,
    kIpcMessageData = 0x800,
    kIpcMessageControl = 0x1000,
    kIpcMessageBroadcast = 0x2000,
    kIpcMessageQuit = 0xFFFF,   // posted to the own window: the window thread ends
};

// The endpoints' own control commands.
enum IpcControlCommand : uint16_t {
    kIpcHello = 0,
    kIpcOffline = 1,
    kIpcPing = 2,
    kIpcPong = 3,
};

// Notifications a listener takes (IpcClient::SetListener).
enum IpcNotifyMask : uint32_t {
    kIpcNotifyHello = 1,
    kIpcNotifyOffline = 2,
    kIpcNotifyPing = 4,
    kIpcNotifyCommunique = 8,
    kIpcNotifyAll = 15,
};

const char kIpcWindowClass[] = "IpcClient_wnd";
const char kIpcOfflineText[] = "IpcClient_offline";

// The window handle as the record's 4-byte field keeps it, and back (window handles fit 32 bits).
inline uint32_t IpcWindowToWire(HWND window) { return uint32_t(reinterpret_cast<uintptr_t>(window)); }
inline HWND IpcWireToWindow(uint32_t value) { return reinterpret_cast<HWND>(uintptr_t(value)); }

// A record with its in-memory addressing (target window and channel).
class IpcRecord {
public:
    IpcRecord();

    uint32_t SetSenderChannel(const char* name);
    void SetSenderWindow(HWND window) { m_wire.header.senderWindow = IpcWindowToWire(window); }
    uint32_t SetTargetChannel(const char* name);
    void SetTargetWindow(HWND window) { m_targetWindow = window; }
    void SetCommand(uint16_t id) { m_wire.command = id; }
    void SetControl(bool on) { SetFlag(kIpcFlagControl, on); }
    void SetBroadcast(bool on) { SetFlag(kIpcFlagBroadcast, on); }
    void SetHasData(bool on) { SetFlag(kIpcFlagHasData, on); }
    // 4 for null or length 0, 5 above kIpcMaxData; otherwise copies, keeps length and checksum.
    uint32_t SetData(const void* bytes, uint32_t length);
    uint32_t SetDataText(const char* text);

    bool MatchesData(const char* text) const;
    bool IsOfflineNotice() const;

    uint16_t GetCommand() const { return m_wire.command; }
    uint32_t GetFlags() const { return m_wire.flags; }
    bool IsControl() const { return (m_wire.flags & kIpcFlagControl) != 0; }
    bool IsBroadcast() const { return (m_wire.flags & kIpcFlagBroadcast) != 0; }
    bool HasData() const { return (m_wire.flags & kIpcFlagHasData) != 0; }
    const uint8_t* GetData() const { return m_wire.data; }
    uint32_t GetDataLength() const { return m_wire.dataLength; }
    const char* GetSenderChannel() const { return m_wire.header.senderChannel; }
    HWND GetSenderWindow() const { return IpcWireToWindow(m_wire.header.senderWindow); }
    HWND GetTargetWindow() const { return m_targetWindow; }
    const char* GetTargetChannel() const { return m_targetChannel; }
    const IpcHeader* GetHeader() const { return &m_wire.header; }
    IpcWireRecord& Wire() { return m_wire; }

    // A new unnamed page-file mapping holding the record with its data complemented
    // (the record's own copy stays plain); null on failure.
    HANDLE PackToMapping() const;
    // The record from a mapping: length and checksum checked, data complemented back.
    // False (record unchanged) when the view cannot be made or the record is damaged.
    bool UnpackFromMapping(HANDLE mapping);

private:
    void SetFlag(uint32_t flag, bool on) { m_wire.flags = on ? m_wire.flags | flag : m_wire.flags & ~flag; }

    IpcWireRecord m_wire;
    HWND m_targetWindow = nullptr;
    char m_targetChannel[kIpcMaxChannel + 1];
};

// Receives an endpoint's notifications, on the endpoint's window thread.
class IpcAsyncListener {
public:
    virtual void OnPeerHello(const IpcHeader* header) = 0;
    virtual void OnPeerOffline(const IpcHeader* header) = 0;
    virtual void OnPing(const IpcHeader* header) = 0;
    virtual void OnIpcCommunique(IpcRecord* record) = 0;
    virtual ~IpcAsyncListener() = default;
};

// The peer value an endpoint keeps in its window long 0: XorChecksum of its title XOR its process id.
uint32_t IpcPeerValue(const char* title, DWORD processId);
// A window is an endpoint when its class is "IpcClient_wnd" and its window long 0 matches.
bool IsIpcWindow(HWND window);
// The channel after "IpcClient_wnd" and one separator in the window's title; false when unreadable.
bool GetIpcChannelFromWindow(HWND window, char* channel, size_t size);

// The holder of an endpoint's thread: starts it and waits for the thread to report.
class IpcThread {
public:
    typedef unsigned(__stdcall* Procedure)(void* arg);

    IpcThread();
    ~IpcThread();
    IpcThread(const IpcThread&) = delete;
    IpcThread& operator=(const IpcThread&) = delete;

    // The start result the thread reported, 0 on time-out or when it did not start.
    uint32_t Start(Procedure procedure, void* arg, DWORD timeoutMs = INFINITE);
    // Called by the thread: its start result.
    void Signal(uint32_t result);
    // WM_QUIT to the thread, 4000 ms for it to end, else terminated; the handles closed.
    void Stop();
    // Waits for the thread to end (no time-out).
    void Join();

private:
    HANDLE m_thread = nullptr;
    HANDLE m_started;
    uint32_t m_startResult = 0;
    DWORD m_timeout = INFINITE;
    unsigned m_threadId = 0;
    Procedure m_procedure = nullptr;
};

class IpcClient {
public:
    IpcClient();
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    // Only windows of this process are sent to and heard (0: any process). Set before Create.
    void SetTrustedProcess(DWORD processId) { m_trustedProcess = processId; }
    bool Create(const char* channel);
    void SetListener(IpcAsyncListener* listener, uint32_t mask);
    // The number of windows posted to (0: failure, see the status).
    int BroadcastCommunique(const char* targetChannel, uint16_t id, const void* data, uint32_t length);
    int SendSmall(IpcRecord* record);
    int SendWithData(IpcRecord* record);
    bool IsCreated() const;
    void Stop();

    uint32_t GetStatus() const { return m_status; }
    HWND GetWindow() const { return m_window; }
    const char* GetChannel() const { return m_channel; }

private:
    static unsigned __stdcall ThreadProc(void* arg);
    void RunWindow();
    void Receive(const MSG& message);
    void ReceiveData(const MSG& message, uint32_t flags);
    void ReceiveSmall(const MSG& message, uint32_t flags);
    // The sender may be heard: an endpoint, of the trusted process when one is set.
    bool IsTrustedPeer(HWND window) const;
    // Posts to every matching endpoint; the count.
    int Post(const IpcRecord& record, HANDLE mapping);
    void SendHello();
    void SendOffline();
    // Fills the sender fields; status 1 when a target window is set and may not be sent to.
    bool PrepareSend(IpcRecord* record);

    HWND m_window = nullptr;
    char m_channel[kIpcMaxChannel + 1];
    IpcAsyncListener* m_onHello = nullptr;
    IpcAsyncListener* m_onOffline = nullptr;
    IpcAsyncListener* m_onPing = nullptr;
    IpcAsyncListener* m_onCommunique = nullptr;
    uint32_t m_status = kIpcOk;
    IpcThread m_thread;
    DWORD m_trustedProcess = 0;
};
