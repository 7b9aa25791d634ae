/*
 * Carries short messages and data records between windows of one class, across processes. Create
 * starts a thread whose hidden window shows the channel in its title and a check value in its
 * extra bytes; a send walks the top-level windows and posts to those that pass both tests. A
 * record without data fits into the two message parameters, while one with data travels as a file
 * mapping whose handle is duplicated into the receiving process. Received records are checked
 * again and reach the listeners on the window's thread. Stop quits and joins that thread first and
 * sends the offline notice last.
 */
#include "framework/IpcClient.h"

#include <process.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "Shared/Ex/Exception.h"
#include "Shared/TextCopy.h"
#include "Shared/Xml/XorChecksum.h"

namespace {

// Copies a channel name; 4 for null or empty, 5 when longer than kIpcMaxChannel.
uint32_t CopyChannel(char* out, size_t outSize, const char* name) {
    if (!name || !*name) return kIpcMissingArgument;
    if (strlen(name) > kIpcMaxChannel || !CopyTextIfFits(out, outSize, name)) return kIpcNameTooLong;
    return kIpcOk;
}

// The window's title without a message to its thread (GetWindowTextA would send one to a window
// of this process, and wait for a thread that may be waiting for us).
bool ReadWindowTitle(HWND window, char* title, size_t size) {
    wchar_t wide[276] = {};
    int n = InternalGetWindowText(window, wide, 276);
    // An empty title and a failed read both give 0, so an untitled window counts as unreadable.
    if (n <= 0) {
        title[0] = '\0';
        return false;
    }
    // The length -1 takes the terminator along; a title whose ANSI form does not fit into size
    // gives 0 and so false.
    return WideCharToMultiByte(CP_ACP, 0, wide, -1, title, int(size), nullptr, nullptr) > 0;
}

// 0 when the window no longer exists. OpenProcess refuses that id, so posting data to such a
// window ends there.
DWORD WindowProcess(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// The message number of a record.
UINT MessageNumber(uint32_t flags, bool withData) {
    UINT number = kIpcMessageBase;
    if (flags & kIpcFlagControl) number |= kIpcMessageControl;
    if (flags & kIpcFlagBroadcast) number |= kIpcMessageBroadcast;
    if (withData) number |= kIpcMessageData;
    return number;
}

// Masks off the three option bits and compares the rest with the base, which accepts the numbers
// MessageNumber makes. It works only while the base has none of these bits set.
bool IsIpcMessage(UINT number) {
    return (number & ~UINT(kIpcMessageData | kIpcMessageControl | kIpcMessageBroadcast)) == kIpcMessageBase;
}

// Short form words: the complements, in 32 bits as a 32-bit peer sends them.
WPARAM CommandWord(uint16_t id) { return WPARAM(~uint32_t(id)); }
// Drops anything above 32 bits, inverts and keeps 16 bits: command 5 travels as 0xFFFFFFFA and
// comes back as 5.
uint16_t CommandFromWord(WPARAM word) { return uint16_t(~uint32_t(word) & 0xFFFF); }
LPARAM WindowWord(HWND window) { return LPARAM(~IpcWindowToWire(window)); }
HWND WindowFromWord(LPARAM word) { return IpcWireToWindow(~uint32_t(word)); }

// Duplicates the mapping into the window's process and posts it. A duplicate whose post
// failed is closed in the peer again, so nothing leaks there.
bool PostHandleToWindow(HWND window, UINT number, WPARAM wParam, HANDLE mapping) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, WindowProcess(window));
    if (!process) return false;
    HANDLE duplicate = nullptr;
    bool posted = false;
    if (DuplicateHandle(GetCurrentProcess(), mapping, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        // The posted handle value has a meaning only in the receiving process, so each receiver
        // needs a duplicate of its own. Once posted, it is the receiver's to close.
        posted = PostMessageA(window, number, wParam, reinterpret_cast<LPARAM>(duplicate)) != 0;
        if (!posted) DuplicateHandle(process, duplicate, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    }
    CloseHandle(process);
    return posted;
}

// One send's input to the window enumeration, and its result: count is the number of windows the
// message was queued for, not of those that read it. A trustedProcess of 0 admits peers of any
// process.
struct PostContext {
    const IpcRecord* record;
    HANDLE mapping;       // null: the short form
    HWND self;
    DWORD trustedProcess;
    int count;
};

// Returning TRUE goes on to the next window. A target window takes precedence over a target
// channel: the channel is compared, case included, only when no window is set, and with neither
// every peer but the sender gets the message.
BOOL CALLBACK IpcEnumWindowsProc(HWND window, LPARAM param) {
    PostContext& c = *reinterpret_cast<PostContext*>(param);
    if (window == c.self || !IsIpcWindow(window)) return TRUE;
    if (c.trustedProcess && WindowProcess(window) != c.trustedProcess) return TRUE;
    HWND target = c.record->GetTargetWindow();
    if (target && window != target) return TRUE;
    if (!target && c.record->GetTargetChannel()[0]) {
        char channel[kIpcMaxChannel + 16];
        if (!GetIpcChannelFromWindow(window, channel, sizeof channel) ||
            strcmp(channel, c.record->GetTargetChannel()) != 0)
            return TRUE;
    }
    const IpcRecord& r = *c.record;
    bool posted;
    if (c.mapping) {
        posted = PostHandleToWindow(window, MessageNumber(r.GetFlags(), true), CommandWord(r.GetCommand()), c.mapping);
    } else {
        posted = PostMessageA(window, MessageNumber(r.GetFlags(), false), CommandWord(r.GetCommand()),
                              WindowWord(r.GetSenderWindow())) != 0;
    }
    if (posted) ++c.count;
    // A record for one window is done after a single try, posted or not; a broadcast goes on
    // through the remaining windows.
    return target ? FALSE : TRUE;
}

}  // namespace

// ---- IpcRecord

IpcRecord::IpcRecord() {
    memset(&m_wire, 0, sizeof m_wire);
    memset(m_targetChannel, 0, sizeof m_targetChannel);
}

uint32_t IpcRecord::SetSenderChannel(const char* name) {
    return CopyChannel(m_wire.header.senderChannel, sizeof m_wire.header.senderChannel, name);
}

uint32_t IpcRecord::SetTargetChannel(const char* name) {
    return CopyChannel(m_targetChannel, sizeof m_targetChannel, name);
}

// The arguments are checked before anything is written, so a refused call leaves earlier data,
// checksum and flag as they were. Data that is too long reports kIpcNameTooLong, as a long name
// does.
uint32_t IpcRecord::SetData(const void* bytes, uint32_t length) {
    if (!bytes || length == 0) return kIpcMissingArgument;
    if (length > kIpcMaxData) return kIpcNameTooLong;
    // Clears what a longer earlier text would leave behind the new bytes.
    memset(m_wire.data, 0, sizeof m_wire.data);
    memcpy(m_wire.data, bytes, length);
    m_wire.dataLength = length;
    m_wire.checksum = XorChecksum(m_wire.data, length);
    SetHasData(true);
    return kIpcOk;
}

uint32_t IpcRecord::SetDataText(const char* text) {
    if (!text) return kIpcMissingArgument;
    size_t n = strlen(text);
    // The length is capped before it is narrowed to 32 bits. Otherwise a text of 4 GiB plus 3
    // bytes would pass as 3 bytes; kIpcMaxData + 1 is enough for SetData to refuse it. An empty
    // text is refused there too.
    return SetData(text, n > kIpcMaxData ? kIpcMaxData + 1 : uint32_t(n));
}

bool IpcRecord::MatchesData(const char* text) const {
    if (!HasData() || !text) return false;
    size_t n = strlen(text);
    return n == m_wire.dataLength && memcmp(m_wire.data, text, n) == 0;
}

// Both ends rely on this test: SendWithData lets such a record out without a live window, and
// ReceiveData accepts it without checking the sender.
bool IpcRecord::IsOfflineNotice() const {
    return IsControl() && IsBroadcast() && HasData() && m_wire.command == kIpcOffline && MatchesData(kIpcOfflineText);
}

// The caller owns the returned handle. The contents outlive the view for as long as some handle to
// the mapping stays open.
HANDLE IpcRecord::PackToMapping() const {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(IpcWireRecord), nullptr);
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(IpcWireRecord));
    if (!view) {
        CloseHandle(mapping);
        return nullptr;
    }
    PackIpcWire(m_wire, static_cast<IpcWireRecord*>(view));
    UnmapViewOfFile(view);
    return mapping;
}

// The handle stays open whatever the result; closing it is the caller's decision.
bool IpcRecord::UnpackFromMapping(HANDLE mapping) {
    // A read-only view of exactly one record: a handle that is no such mapping fails here.
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(IpcWireRecord));
    if (!view) return false;
    bool whole = UnpackIpcWire(view, sizeof(IpcWireRecord), &m_wire);
    UnmapViewOfFile(view);
    return whole;
}

// ---- peer check

uint32_t IpcPeerValue(const char* title, DWORD processId) {
    // Ties the title to the owning process: a checksum of 0x1234 and process id 0x10 give 0x1224.
    // RunWindow stores the value and IsIpcWindow computes it afresh, so both must use the same
    // title text, and a later change of title makes the window fail.
    return XorChecksum(title, uint32_t(strlen(title))) ^ processId;
}

bool IsIpcWindow(HWND window) {
    if (!window || !IsWindow(window)) return false;
    char className[276];
    if (!GetClassNameA(window, className, sizeof className) || strcmp(className, kIpcWindowClass) != 0) return false;
    char title[276] = {};
    ReadWindowTitle(window, title, sizeof title);
    // Reads the extra bytes that RunWindow fills after creating the window. Until then they are
    // zero, so a peer still being set up normally does not match yet.
    return uint32_t(GetWindowLongA(window, 0)) == IpcPeerValue(title, WindowProcess(window));
}

// Expects the title form that RunWindow writes: the class name, one separator, then the channel.
// With a class name of n characters the channel starts at n + 1. A title ending right after the
// separator gives true with an empty channel, which SetSenderChannel then refuses.
bool GetIpcChannelFromWindow(HWND window, char* channel, size_t size) {
    if (!channel || size == 0) return false;
    char title[276] = {};
    if (!ReadWindowTitle(window, title, sizeof title)) return false;
    size_t prefix = strlen(kIpcWindowClass);
    if (strncmp(title, kIpcWindowClass, prefix) != 0 || title[prefix] == '\0') return false;
    snprintf(channel, size, "%s", title + prefix + 1);
    return true;
}

// ---- IpcThread

IpcThread::IpcThread() : m_started(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

IpcThread::~IpcThread() {
    Stop();
    if (m_started) CloseHandle(m_started);
}

// Returns what the procedure hands to Signal, or 0 when there is no event or thread, the thread
// ends early or the time runs out. An earlier thread's handle is closed without waiting for it, so
// that thread should have ended before.
uint32_t IpcThread::Start(Procedure procedure, void* arg, DWORD timeoutMs) {
    m_procedure = procedure;
    m_timeout = timeoutMs;
    if (m_thread) CloseHandle(m_thread);
    m_thread = nullptr;
    m_startResult = 0;
    if (!m_started) return 0;
    // Drops a signal left over from an earlier start that reported after its time-out; it would
    // end the new wait at once.
    ResetEvent(m_started);
    m_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, procedure, arg, 0, &m_threadId));
    if (!m_thread) return 0;
    // A thread that ends without reporting counts as not started.
    HANDLE both[2] = {m_started, m_thread};
    // When both are signalled the lower index wins, so a thread that reports and ends right away
    // still counts as having reported.
    if (WaitForMultipleObjects(2, both, FALSE, m_timeout) != WAIT_OBJECT_0) return 0;
    return m_startResult;
}

// The result is stored before the event is set, because Start reads it as soon as its wait ends.
void IpcThread::Signal(uint32_t result) {
    m_startResult = result;
    SetEvent(m_started);
}

void IpcThread::Join() {
    if (m_thread) WaitForSingleObject(m_thread, INFINITE);
}

void IpcThread::Stop() {
    if (!m_thread) return;
    PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
    // A thread that has not ended after 4 seconds is terminated, without unwinding its stack.
    if (WaitForSingleObject(m_thread, 4000) != WAIT_OBJECT_0) TerminateThread(m_thread, 0);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_threadId = 0;
}

// ---- IpcClient

IpcClient::IpcClient() { memset(m_channel, 0, sizeof m_channel); }

IpcClient::~IpcClient() {
    if (IsCreated()) Stop();
    // Windows refuses this while another window of the class exists in the process, so a second
    // client there keeps its class.
    UnregisterClassA(kIpcWindowClass, GetModuleHandleA(nullptr));
    m_thread.Stop();
}

bool IpcClient::Create(const char* channel) {
    // A non-empty channel marks the client as in use until Stop clears it.
    if (m_channel[0]) {
        m_status = kIpcAlreadyCreated;
        return false;
    }
    uint32_t status = CopyChannel(m_channel, sizeof m_channel, channel);
    if (status != kIpcOk) {
        m_status = status;
        return false;
    }
    // The new thread builds its window title from m_channel, so the name must be in place before
    // the start. The hello follows only after success, since SendSmall needs the finished window.
    if (m_thread.Start(&IpcClient::ThreadProc, this) == 1) {
        SendHello();
        m_status = kIpcOk;
        return true;
    }
    Stop();
    // Set after Stop, which resets the status to kIpcOk.
    m_status = kIpcNoResources;
    return false;
}

// Kinds outside the mask keep their listener, and null removes one. Messages can arrive as soon as
// the window is up, so listeners set before Create miss none.
void IpcClient::SetListener(IpcAsyncListener* listener, uint32_t mask) {
    if (mask & kIpcNotifyHello) m_onHello = listener;
    if (mask & kIpcNotifyOffline) m_onOffline = listener;
    if (mask & kIpcNotifyPing) m_onPing = listener;
    if (mask & kIpcNotifyCommunique) m_onCommunique = listener;
}

bool IpcClient::IsCreated() const { return m_channel[0] && IsIpcWindow(m_window); }

bool IpcClient::IsTrustedPeer(HWND window) const {
    return IsIpcWindow(window) && (!m_trustedProcess || WindowProcess(window) == m_trustedProcess);
}

// Returns the number of windows posted to. 0 can mean a failure or simply no peer; m_status tells
// them apart. A null channel addresses all peers, while an empty one is refused.
int IpcClient::BroadcastCommunique(const char* targetChannel, uint16_t id, const void* data, uint32_t length) {
    IpcRecord record;
    record.SetBroadcast(true);
    record.SetCommand(id);
    if (targetChannel) {
        uint32_t status = record.SetTargetChannel(targetChannel);
        if (status != kIpcOk) {
            m_status = status;
            return 0;
        }
    }
    if (data && length) {
        uint32_t status = record.SetData(data, length);
        if (status != kIpcOk) {
            m_status = status;
            return 0;
        }
        return SendWithData(&record);
    }
    return SendSmall(&record);
}

bool IpcClient::PrepareSend(IpcRecord* record) {
    HWND target = record->GetTargetWindow();
    if (target && !IsTrustedPeer(target)) {
        m_status = kIpcNotEndpoint;
        return false;
    }
    // The flag follows from the target and overrides what the caller set. The sender fields are
    // likewise overwritten with this client's own.
    record->SetBroadcast(target == nullptr);
    record->SetSenderWindow(m_window);
    record->SetSenderChannel(m_channel);
    return true;
}

int IpcClient::SendSmall(IpcRecord* record) {
    if (!record) {
        m_status = kIpcMissingArgument;
        return 0;
    }
    if (!IsCreated()) {
        m_status = kIpcNotCreated;
        return 0;
    }
    if (!PrepareSend(record)) return 0;
    m_status = kIpcOk;
    return Post(*record, nullptr);
}

int IpcClient::SendWithData(IpcRecord* record) {
    if (!record || !record->HasData()) {
        m_status = kIpcMissingArgument;
        return 0;
    }
    // Stop sends the offline notice when the window is already destroyed, so that record alone may
    // pass without one.
    if (!record->IsOfflineNotice() && !IsCreated()) {
        m_status = kIpcNotCreated;
        return 0;
    }
    if (!PrepareSend(record)) return 0;
    HANDLE mapping = record->PackToMapping();
    if (!mapping) {
        m_status = kIpcNoResources;
        return 0;
    }
    m_status = kIpcOk;
    int count = Post(*record, mapping);
    // The receivers' duplicates keep the mapping alive, so the sender's handle can go at once.
    CloseHandle(mapping);
    return count;
}

int IpcClient::Post(const IpcRecord& record, HANDLE mapping) {
    PostContext context{&record, mapping, m_window, m_trustedProcess, 0};
    // The result is ignored because it is also 0 when the callback ends the enumeration early
    // after a single target.
    EnumWindows(IpcEnumWindowsProc, reinterpret_cast<LPARAM>(&context));
    return context.count;
}

void IpcClient::SendHello() {
    IpcRecord record;
    record.SetControl(true);
    record.SetCommand(kIpcHello);
    SendSmall(&record);
}

void IpcClient::SendOffline() {
    IpcRecord record;
    record.SetControl(true);
    record.SetCommand(kIpcOffline);
    record.SetDataText(kIpcOfflineText);
    // Must be set here: SendWithData tests for an offline notice before PrepareSend would set the
    // flag, and without it the record would be refused as kIpcNotCreated.
    record.SetBroadcast(true);
    SendWithData(&record);
}

// Waits for the window's thread without a limit, so a listener, which runs on that thread, must
// not call it.
void IpcClient::Stop() {
    if (m_window) PostMessageA(m_window, kIpcMessageQuit, 0, 0);
    m_thread.Join();
    // The window is gone now; the notice still names it, as its peers knew it.
    if (m_channel[0]) SendOffline();
    // Window and channel are cleared only after the notice, since PrepareSend copies both into it.
    m_window = nullptr;
    memset(m_channel, 0, sizeof m_channel);
    m_status = kIpcOk;
}

// Logs before rethrowing, because an exception that leaves a thread's function normally ends the
// process.
unsigned __stdcall IpcClient::ThreadProc(void* arg) {
    IpcClient* self = static_cast<IpcClient*>(arg);
    try {
        self->RunWindow();
    } catch (Ex::Exception& e) {
        e.LogNoThrow("IpcClient::ThreadProc");
        throw;
    } catch (std::exception& e) {
        Ex::StlException wrapped(e.what(), nullptr);
        wrapped.LogNoThrow("IpcClient::ThreadProc");
        throw wrapped;
    }
    return 0;
}

void IpcClient::RunWindow() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    // Room for the 32-bit check value that IsIpcWindow reads at offset 0.
    wc.cbWndExtra = 4;
    wc.hInstance = instance;
    wc.lpszClassName = kIpcWindowClass;
    // Another client in this process may have registered the class already; that one is then used.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        m_thread.Signal(0);
        return;
    }
    char title[kIpcMaxChannel + 32];
    snprintf(title, sizeof title, "%s_%s", kIpcWindowClass, m_channel);
    // A top-level window that is never shown. A message-only window would not do, as EnumWindows
    // does not list those.
    HWND window = CreateWindowExA(0, kIpcWindowClass, title, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    bool ok = window != nullptr;
    if (ok) {
        // The call returns the previous value, which is 0 for a new window, so only the error
        // code, cleared beforehand, tells success from failure.
        SetLastError(0);
        ok = SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this)) != 0 || GetLastError() == 0;
    }
    if (ok) {
        SetLastError(0);
        LONG value = LONG(IpcPeerValue(title, GetCurrentProcessId()));
        ok = SetWindowLongA(window, 0, value) != 0 || GetLastError() == 0;
    }
    if (!ok) {
        if (window) DestroyWindow(window);
        UnregisterClassA(kIpcWindowClass, instance);
        m_thread.Signal(0);
        return;
    }
    // Must precede the signal: Create sends its hello as soon as Start returns, and that needs
    // m_window.
    m_window = window;
    m_thread.Signal(1);

    MSG message;
    for (;;) {
        // The filter leaves out messages posted to the thread without a window, which is why Stop
        // posts its quit message to the window itself.
        BOOL got = GetMessageA(&message, window, 0, 0);
        if (got == -1 || got == 0 || message.message == kIpcMessageQuit) break;
        if (IsIpcMessage(message.message))
            Receive(message);
        else
            DispatchMessageA(&message);
    }
    // Only the thread that created a window can destroy it. m_window keeps the old value for the
    // offline notice.
    DestroyWindow(window);
}

void IpcClient::Receive(const MSG& message) {
    uint32_t flags = 0;
    if (message.message & kIpcMessageControl) flags |= kIpcFlagControl;
    if (message.message & kIpcMessageBroadcast) flags |= kIpcFlagBroadcast;
    if (message.message & kIpcMessageData)
        ReceiveData(message, flags | kIpcFlagHasData);
    else
        ReceiveSmall(message, flags);
}

void IpcClient::ReceiveData(const MSG& message, uint32_t flags) {
    HANDLE mapping = reinterpret_cast<HANDLE>(message.lParam);
    IpcRecord record;
    if (!record.UnpackFromMapping(mapping)) return;   // not a record of ours to close
    record.SetTargetWindow(m_window);
    record.SetTargetChannel(m_channel);
    if (record.IsOfflineNotice()) {
        // Its window is gone, so there is no sender to check; the notice carries nothing to act on.
        CloseHandle(mapping);
        if (m_onOffline) m_onOffline->OnPeerOffline(record.GetHeader());
        return;
    }
    // A handle from an unverified message may be one of our own: it is left alone.
    HWND sender = record.GetSenderWindow();
    char channel[kIpcMaxChannel + 16];
    // The channel is read from the sender's window title and replaces the name inside the record,
    // so a listener sees the name the window really bears.
    if (!IsTrustedPeer(sender) || !GetIpcChannelFromWindow(sender, channel, sizeof channel)) return;
    CloseHandle(mapping);
    if (record.SetSenderChannel(channel) != kIpcOk) return;
    // The offline notice is the one control record accepted with data; others end here.
    if (record.IsControl()) return;
    // The record lives on this stack frame, so a listener must copy what it wants to keep.
    if (m_onCommunique) m_onCommunique->OnIpcCommunique(&record);
}

void IpcClient::ReceiveSmall(const MSG& message, uint32_t flags) {
    HWND sender = WindowFromWord(message.lParam);
    char channel[kIpcMaxChannel + 16];
    if (!IsTrustedPeer(sender) || !GetIpcChannelFromWindow(sender, channel, sizeof channel)) return;
    IpcRecord record;
    record.Wire().flags = flags;
    record.SetCommand(CommandFromWord(message.wParam));
    record.SetSenderWindow(sender);
    if (record.SetSenderChannel(channel) != kIpcOk) return;
    record.SetTargetWindow(m_window);
    record.SetTargetChannel(m_channel);
    if (!record.IsControl()) {
        if (m_onCommunique) m_onCommunique->OnIpcCommunique(&record);
    } else if (record.GetCommand() == kIpcHello && record.IsBroadcast()) {
        if (m_onHello) m_onHello->OnPeerHello(record.GetHeader());
    } else if (record.GetCommand() == kIpcPing && !record.IsBroadcast()) {
        IpcRecord pong;
        pong.SetControl(true);
        pong.SetCommand(kIpcPong);
        pong.SetTargetWindow(sender);
        // The pong goes out before the listener runs, so a slow listener does not delay it. Its
        // target window makes PrepareSend leave the broadcast flag off.
        SendSmall(&pong);
        if (m_onPing) m_onPing->OnPing(record.GetHeader());
    }
}
