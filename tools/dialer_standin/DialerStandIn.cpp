// Stand-in for the provider's dialer on the window-message IPC, written from the
// wire description alone (raw Win32, none of the program's IPC code), so that it
// checks the program's record layout and message numbers from another process.
//
// Commands, one a line, from the file named on the command line, or else as they
// come from stdin or from "--in PATH" (a pipe another program writes to); the
// answers go to stdout or to "--out PATH":
//   open CHANNEL           own endpoint window "IpcClient_wnd_CHANNEL"; broadcasts the hello
//   await CHANNEL MS       waits up to MS for an endpoint of CHANNEL ("present" / "absent CHANNEL")
//   forge CHANNEL          a window of the class whose peer value is wrong
//   send ID [CHANNEL]      short form from the endpoint (CHANNEL: only that channel's windows)
//   forgedsend ID          short form from the forged window
//   text ID TEXT           data form from the endpoint with the rest of the line as data
//   fill ID LENGTH BYTE    data form with LENGTH bytes of the decimal value BYTE
//   word ID VALUE          data form with the 4 bytes of the decimal u32 VALUE
//   ping CHANNEL           control command 2 directed at that channel's endpoint
//   expect ID MS           waits up to MS for an ordinary command ID ("got ID" / "timeout ID")
//   report                 the "recv" lines since the last report, then "end"
//   close                  destroys the endpoint, then broadcasts the offline notice from it
//   hold CLASS             holds the thread of the window of that class at rest ("held" / "absent CLASS")
//   release                lets it go again ("released"); so does quit
//   quit
// Each command answers one line ("posted N", "opened", "got ID", ...). A received
// message is one "recv" line: wnd=endpoint|forged ctl= bcast= data= id= len= from=CHANNEL text=DATA
// (data bytes outside printable ASCII as '.'); damaged records say "recv bad".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kClass[] = "IpcClient_wnd";
const UINT kBase = 0x400, kData = 0x800, kControl = 0x1000, kBroadcast = 0x2000;
const UINT kLineMessage = WM_APP + 1;   // a command line from the stdin reader
const size_t kRecordSize = 2308;
// Offsets of the record's fields.
const size_t kSenderChannel = 0, kSenderWindow = 264, kCommand = 268, kDataBytes = 272, kDataLength = 2296,
             kChecksum = 2300, kFlags = 2304;
const uint32_t kMaxData = 2024;

HWND g_endpoint = nullptr;
HWND g_forged = nullptr;
std::vector<std::string> g_received;
std::vector<unsigned> g_receivedIds;   // ordinary commands, for expect

uint32_t Checksum(const uint8_t* p, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i += 4) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < n; ++k) word |= uint32_t(p[i + k]) << (8 * k);
        sum ^= word;
    }
    return sum;
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string Title(HWND w) {
    char t[300] = {};
    GetWindowTextA(w, t, sizeof t);
    return t;
}

DWORD ProcessOf(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    return pid;
}

bool IsEndpoint(HWND w) {
    char cls[300] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (strcmp(cls, kClass) != 0) return false;
    std::string t = Title(w);
    uint32_t expected = Checksum(reinterpret_cast<const uint8_t*>(t.data()), uint32_t(t.size())) ^ ProcessOf(w);
    return uint32_t(GetWindowLongA(w, 0)) == expected;
}

std::string ChannelOf(HWND w) {
    std::string t = Title(w);
    size_t n = strlen(kClass);
    return t.compare(0, n, kClass) == 0 && t.size() > n ? t.substr(n + 1) : std::string();
}

FILE* g_out = stdout;

void Say(const std::string& line) {
    fprintf(g_out, "%s\n", line.c_str());
    fflush(g_out);
}

HWND MakeWindow(const std::string& channel, bool forged) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.cbWndExtra = 4;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    std::string title = std::string(kClass) + "_" + channel;
    HWND w = CreateWindowExA(0, kClass, title.c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return nullptr;
    uint32_t value = Checksum(reinterpret_cast<const uint8_t*>(title.data()), uint32_t(title.size())) ^
                     GetCurrentProcessId();
    SetWindowLongA(w, 0, LONG(forged ? value ^ 0x5A5A : value));
    return w;
}

// The endpoints a send reaches: every other endpoint, or those of one channel, or one window.
std::vector<HWND> Targets(HWND self, const std::string& channel) {
    struct Ctx {
        HWND self;
        std::string channel;
        std::vector<HWND> out;
    } ctx{self, channel, {}};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            Ctx& c = *reinterpret_cast<Ctx*>(p);
            if (w != c.self && w != g_forged && IsEndpoint(w) && (c.channel.empty() || ChannelOf(w) == c.channel))
                c.out.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.out;
}

int PostShort(HWND from, UINT number, unsigned id, const std::vector<HWND>& to) {
    int n = 0;
    for (HWND w : to)
        n += PostMessageA(w, number, WPARAM(~uint32_t(id)), LPARAM(~uint32_t(uintptr_t(from)))) ? 1 : 0;
    return n;
}

int PostData(HWND from, const std::string& fromChannel, UINT flags, unsigned id, const std::string& data,
             const std::vector<HWND>& to) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordSize, nullptr);
    if (!map) return 0;
    uint8_t* r = static_cast<uint8_t*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, kRecordSize));
    memset(r, 0, kRecordSize);
    memcpy(r + kSenderChannel, fromChannel.data(), fromChannel.size() < 260 ? fromChannel.size() : 260);
    Put32(r + kSenderWindow, uint32_t(uintptr_t(from)));
    r[kCommand] = uint8_t(id);
    r[kCommand + 1] = uint8_t(id >> 8);
    uint32_t n = uint32_t(data.size() < kMaxData ? data.size() : kMaxData);
    Put32(r + kChecksum, Checksum(reinterpret_cast<const uint8_t*>(data.data()), n));
    for (uint32_t i = 0; i < n; ++i) r[kDataBytes + i] = uint8_t(~uint8_t(data[i]));
    Put32(r + kDataLength, n);
    uint32_t recordFlags = 4 | ((flags & kControl) ? 1 : 0) | ((flags & kBroadcast) ? 2 : 0);
    Put32(r + kFlags, recordFlags);
    UnmapViewOfFile(r);
    int count = 0;
    for (HWND w : to) {
        HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, ProcessOf(w));
        HANDLE dup = nullptr;
        if (process && DuplicateHandle(GetCurrentProcess(), map, process, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            if (PostMessageA(w, kBase | kData | flags, WPARAM(~uint32_t(id)), reinterpret_cast<LPARAM>(dup)))
                ++count;
            else
                DuplicateHandle(process, dup, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
        }
        if (process) CloseHandle(process);
    }
    CloseHandle(map);
    return count;
}

std::string Printable(const uint8_t* p, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
    return s;
}

void Receive(const MSG& m) {
    const char* wnd = m.hwnd == g_forged ? "forged" : "endpoint";
    UINT flags = m.message;
    int ctl = (flags & kControl) ? 1 : 0, bcast = (flags & kBroadcast) ? 1 : 0;
    char line[3000];
    if (flags & kData) {
        HANDLE map = reinterpret_cast<HANDLE>(m.lParam);
        const uint8_t* r = static_cast<const uint8_t*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, kRecordSize));
        if (!r) {
            g_received.push_back("recv bad mapping");
            return;
        }
        uint8_t record[kRecordSize];
        memcpy(record, r, kRecordSize);
        UnmapViewOfFile(r);
        CloseHandle(map);
        uint32_t n = Get32(record + kDataLength);
        if (n > kMaxData) {
            g_received.push_back("recv bad length");
            return;
        }
        for (uint32_t i = 0; i < n; ++i) record[kDataBytes + i] = uint8_t(~record[kDataBytes + i]);
        if (Checksum(record + kDataBytes, n) != Get32(record + kChecksum)) {
            g_received.push_back("recv bad checksum");
            return;
        }
        unsigned id = record[kCommand] | record[kCommand + 1] << 8;
        if (uint32_t(~uint32_t(m.wParam) & 0xFFFF) != id) {
            g_received.push_back("recv bad id");
            return;
        }
        char channel[265];
        memcpy(channel, record + kSenderChannel, 264);
        channel[264] = 0;
        snprintf(line, sizeof line, "recv wnd=%s ctl=%d bcast=%d data=1 id=%u len=%u from=%s text=%s", wnd, ctl,
                 bcast, id, n, channel, Printable(record + kDataBytes, n).c_str());
        if (!ctl) g_receivedIds.push_back(id);
    } else {
        HWND sender = reinterpret_cast<HWND>(uintptr_t(~uint32_t(m.lParam)));
        unsigned id = ~uint32_t(m.wParam) & 0xFFFF;
        if (!IsEndpoint(sender)) {
            snprintf(line, sizeof line, "recv wnd=%s bad sender id=%u", wnd, id);
        } else {
            snprintf(line, sizeof line, "recv wnd=%s ctl=%d bcast=%d data=0 id=%u len=0 from=%s text=", wnd, ctl,
                     bcast, id, ChannelOf(sender).c_str());
            if (!ctl) g_receivedIds.push_back(id);
        }
    }
    g_received.push_back(line);
}

bool IsIpcMessage(const MSG& m) {
    return (m.hwnd == g_endpoint || m.hwnd == g_forged) && m.hwnd &&
           (m.message & ~(kData | kControl | kBroadcast)) == kBase;
}

// Takes the endpoint's waiting messages; stdin lines stay queued (they are outside the range).
void DrainIpc() {
    MSG m;
    while (PeekMessageA(&m, nullptr, kBase, kBase | kData | kControl | kBroadcast, PM_REMOVE))
        if (IsIpcMessage(m)) Receive(m);
}

// Takes messages until done() holds or ms have passed.
template <typename Done>
bool WaitFor(Done done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        DrainIpc();
        if (done()) return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_POSTMESSAGE);
    }
}

// Waits for an ordinary command and takes it off the received list.
bool Expect(unsigned id, DWORD ms) {
    return WaitFor(
        [id] {
            for (size_t i = 0; i < g_receivedIds.size(); ++i)
                if (g_receivedIds[i] == id) {
                    g_receivedIds.erase(g_receivedIds.begin() + i);
                    return true;
                }
            return false;
        },
        ms);
}

// Waits for an endpoint of the channel: its hello wakes this thread.
bool Await(const std::string& channel, DWORD ms) {
    return WaitFor([&channel] { return !Targets(g_endpoint, channel).empty(); }, ms);
}

std::vector<std::string> Words(const std::string& line, size_t max) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && words.size() + 1 < max) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size()) words.push_back(line.substr(i));
    return words;
}

std::string g_channel;

// A test arranges the order of another process's messages with it: the thread is
// suspended right after it has taken a sent message, so it waits for messages and
// holds nothing; what is posted to it meanwhile waits in its queue, in order.
HANDLE g_held = nullptr;

std::string Hold(const std::string& windowClass) {
    if (g_held) return "held already";
    HWND window = FindWindowA(windowClass.c_str(), nullptr);
    if (!window) return "absent " + windowClass;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr));
    if (!thread) return "failed";
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer) ||
        SuspendThread(thread) == DWORD(-1)) {
        CloseHandle(thread);
        return "failed";
    }
    g_held = thread;
    return "held";
}

void Release() {
    if (!g_held) return;
    ResumeThread(g_held);
    CloseHandle(g_held);
    g_held = nullptr;
}

// One command; false after quit.
bool Run(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::vector<std::string> w = Words(line, line.rfind("text ", 0) == 0 ? 3 : 8);
    if (w.empty()) return true;
    const std::string& c = w[0];
    auto num = [&](size_t i) { return i < w.size() ? strtoul(w[i].c_str(), nullptr, 10) : 0ul; };
    if (c == "open" && w.size() > 1) {
        g_channel = w[1];
        g_endpoint = MakeWindow(g_channel, false);
        PostShort(g_endpoint, kBase | kControl | kBroadcast, 0, Targets(g_endpoint, ""));
        Say(g_endpoint ? "opened" : "failed");
    } else if (c == "forge" && w.size() > 1) {
        g_forged = MakeWindow(w[1], true);
        Say(g_forged ? "forged" : "failed");
    } else if (c == "send") {
        int n = PostShort(g_endpoint, kBase | kBroadcast, unsigned(num(1)), Targets(g_endpoint, w.size() > 2 ? w[2] : ""));
        Say("posted " + std::to_string(n));
    } else if (c == "forgedsend") {
        int n = PostShort(g_forged, kBase | kBroadcast, unsigned(num(1)), Targets(g_forged, ""));
        Say("posted " + std::to_string(n));
    } else if (c == "text" || c == "fill" || c == "word") {
        std::string data;
        if (c == "text")
            data = w.size() > 2 ? w[2] : "";
        else if (c == "fill")
            data.assign(num(2), char(num(3)));
        else {
            uint8_t b[4];
            Put32(b, uint32_t(num(2)));
            data.assign(reinterpret_cast<char*>(b), 4);
        }
        int n = PostData(g_endpoint, g_channel, kBroadcast, unsigned(num(1)), data, Targets(g_endpoint, ""));
        Say("posted " + std::to_string(n));
    } else if (c == "ping" && w.size() > 1) {
        std::vector<HWND> to = Targets(g_endpoint, w[1]);
        if (to.size() > 1) to.resize(1);
        Say("posted " + std::to_string(PostShort(g_endpoint, kBase | kControl, 2, to)));
    } else if (c == "expect") {
        unsigned id = unsigned(num(1));
        Say((Expect(id, DWORD(num(2))) ? "got " : "timeout ") + std::to_string(id));
    } else if (c == "await" && w.size() > 1) {
        Say((Await(w[1], DWORD(num(2))) ? "present " : "absent ") + w[1]);
    } else if (c == "report") {
        DrainIpc();
        for (const std::string& r : g_received) Say(r);
        g_received.clear();
        Say("end");
    } else if (c == "close") {
        HWND old = g_endpoint;
        DestroyWindow(g_endpoint);
        g_endpoint = nullptr;
        int n = PostData(old, g_channel, kControl | kBroadcast, 1, "IpcClient_offline", Targets(old, ""));
        Say("closed " + std::to_string(n));
    } else if (c == "hold" && w.size() > 1) {
        Say(Hold(w[1]));
    } else if (c == "release") {
        Release();
        Say("released");
    } else if (c == "quit") {
        Release();
        Say("bye");
        return false;
    } else {
        Say("unknown " + c);
    }
    return true;
}

FILE* g_in = stdin;

DWORD WINAPI ReadCommands(void* mainThread) {
    DWORD thread = DWORD(reinterpret_cast<uintptr_t>(mainThread));
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, g_in)) {
        std::string* line = new std::string(buffer);
        while (!PostThreadMessageA(thread, kLineMessage, 0, reinterpret_cast<LPARAM>(line))) Sleep(1);
    }
    PostThreadMessageA(thread, kLineMessage, 0, reinterpret_cast<LPARAM>(new std::string("quit")));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);   // the thread's queue, before the reader posts to it
    bool piped = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--in") == 0) {
            g_in = fopen(argv[i + 1], "r");
            piped = true;
        } else if (strcmp(argv[i], "--out") == 0) {
            g_out = fopen(argv[i + 1], "w");
        }
        if (!g_in || !g_out) return 2;
    }
    if (argc > 1 && !piped) {
        FILE* f = fopen(argv[1], "r");
        if (!f) return 2;
        char buffer[4096];
        bool more = true;
        while (more && fgets(buffer, sizeof buffer, f)) more = Run(buffer);
        fclose(f);
        return 0;
    }
    HANDLE reader = CreateThread(nullptr, 0, ReadCommands,
                                 reinterpret_cast<void*>(uintptr_t(GetCurrentThreadId())), 0, nullptr);
    if (!reader) return 3;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.hwnd == nullptr && m.message == kLineMessage) {
            std::string* line = reinterpret_cast<std::string*>(m.lParam);
            bool more = Run(*line);
            delete line;
            if (!more) break;
        } else if (IsIpcMessage(m)) {
            Receive(m);
        } else {
            DispatchMessageA(&m);
        }
    }
    return 0;
}
