/*
 * Loads the program's components, keeps them in a table, passes events between them and winds them
 * down. LoadComponentList brings in the logger and then the listed modules; components find each
 * other through LookupInterface and are told of events by BroadcastEvent, which waits until
 * SetReady or Shutdown sets the ready event. The executive acts on an event first, then delivers
 * it down the table and counts who is ready to shut down; a full count posts the end of the
 * message loop. Server texts and shutdown requests reach the main window as posted messages, their
 * data kept under m_postedLock.
 */
#include "framework/Executive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/TextCopy.h"
#include "Shared/Xml/XorChecksum.h"
#include "framework/ExitCodes.h"
#include "framework/IPropertiesManager.h"
#include "framework/MainWindow.h"
#include "framework/ProcessMonitor.h"
#include "framework/ServerReply.h"
#include "resources/appres_ids.h"

namespace {

// Set at the end of the CK4Executive constructor and cleared in its destructor, so GetExecutive
// gives null outside that span.
IExec* g_executive = nullptr;

bool IsLogger(const ComponentEntry* entry) { return strcmp(entry->name, "RCOM_log") == 0; }

}  // namespace

IExec* GetExecutive() { return g_executive; }

// ---- CExecutive ----

CExecutive::CExecutive(HINSTANCE instance, const char* resourceLibrary, const char* executableFile)
    : m_executableFile(executableFile), m_moduleFolder(GetModuleFolder()), m_keyFolder(GetDataFolder()), m_instance(instance) {
    // Needed before the first log entry, because WriteKernelLog and CloseKernelLog both enter it.
    InitializeCriticalSection(&m_kernelLogLock);
    if (resourceLibrary) m_resources = LoadLibraryA(resourceLibrary);
    CopyTextCut(m_kernelEntry.name, sizeof m_kernelEntry.name, LoadResourceString(IDS_KERNEL_NAME).c_str());
    CopyTextCut(m_kernelEntry.module, sizeof m_kernelEntry.module, LoadResourceString(IDS_KERNEL_MODULE).c_str());
}

// The derived destructor has already run, and its Shutdown passed m_resources to the exit-code
// box, so the library can go now. The lock is deleted last because CloseKernelLog enters it.
CExecutive::~CExecutive() {
    for (int i = 0; i < m_componentCount; ++i) delete m_pairs[i];
    CloseKernelLog();
    if (m_resources) FreeLibrary(m_resources);
    DeleteCriticalSection(&m_kernelLogLock);
}

uint32_t CExecutive::QueryInterface(const char* name, void** out) {
    if (!out) return kRComNullPointer;
    *out = nullptr;
    // Both names give the same pointer. The cast fixes its type: the caller receives a void* and
    // has to read it as an IExec*.
    if (name && (strcmp(name, "IObject") == 0 || strcmp(name, "IExecutive") == 0)) {
        *out = static_cast<IExec*>(this);
        return kRComOk;
    }
    return kRComNoInterface;
}

std::string CExecutive::LoadResourceString(uint32_t id, size_t size) {
    std::string text(size, '\0');
    // LoadStringA returns the characters copied without the terminator, so the resize drops the
    // unused rest. Without the library or the string the result is empty, and a string longer than
    // size - 1 is cut.
    int n = m_resources ? LoadStringA(m_resources, id, &text[0], int(size)) : 0;
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

const char* CExecutive::GetBuildVersion() {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* date = __DATE__;   // "Mmm dd yyyy"
    const char* time = __TIME__;   // "hh:mm:ss"
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (strncmp(date, kMonths[i], 3) == 0) month = i + 1;
    // atoi skips the blank that pads a one-digit day: "Mar  7 2024" with "14:05:09" gives
    // "2024.03.07.14".
    int day = atoi(date + 4);
    int year = atoi(date + 7);
    char hour[3] = {time[0], time[1], 0};
    snprintf(m_buildVersion, sizeof m_buildVersion, "%04d.%02d.%02d.%s", year, month, day, hour);
    return m_buildVersion;
}

// A null argument, an unknown component, one that is not started and one without the interface all
// give kRComNotStarted, so the code does not tell them apart. On each of these paths *out, if
// there is one, is left null.
uint32_t CExecutive::LookupInterface(const char* component, const char* interfaceName, void** out) {
    if (out) *out = nullptr;
    m_log.Line("lookup request for ", component ? component : "");
    if (!component || !interfaceName || !out) return kRComNotStarted;
    for (int i = 0; i < m_componentCount; ++i) {
        ComponentPair* pair = m_pairs[i];
        if (strcmp(pair->entry->name, component) != 0) continue;
        if (pair->entry->state < kEntryStarted || !pair->component) return kRComNotStarted;
        void* found = nullptr;
        if (pair->component->QueryInterface(interfaceName, &found) == kRComOk && found) {
            *out = found;
            return kRComOk;
        }
        return kRComNotStarted;
    }
    return kRComNotStarted;
}

// Returns 0 for success and 1 for failure, the reverse of a bool. A size of 0 is raised to 1 byte,
// so a null block means that memory ran out. The block is the caller's and goes back through Free.
uint32_t CExecutive::Alloc(ComponentEntry* caller, uint32_t size, char** out, bool zero, const char* where) {
    if (!out) return 1;
    *out = static_cast<char*>(zero ? calloc(size ? size : 1, 1) : malloc(size ? size : 1));
    if (*out) return 0;
    if (caller && where) {
        char line[200];
        snprintf(line, sizeof line, "Alloc error %lu from %.31s in %.100s\n", GetLastError(), caller->name, where);
        KernelLog(line);
    }
    return 1;
}

uint32_t CExecutive::Free(ComponentEntry* caller, void* block, uint32_t ignored) {
    if (!block) return 1;
    free(block);
    return 0;
}

bool CExecutive::OpenKernelLog(const std::string& path) {
    // The old log is closed first, so a failed open leaves no kernel log at all.
    CloseKernelLog();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // OPEN_ALWAYS keeps what an existing file holds; the seek puts new entries behind it.
    SetFilePointer(file, 0, nullptr, FILE_END);
    m_kernelLog = file;
    return true;
}

void CExecutive::CloseKernelLog() {
    EnterCriticalSection(&m_kernelLogLock);
    if (m_kernelLog) CloseHandle(m_kernelLog);
    m_kernelLog = nullptr;
    LeaveCriticalSection(&m_kernelLogLock);
}

// Without an open log the entry is dropped and 0 comes back. The lock keeps CloseKernelLog from
// closing the handle in the middle of a write and lets one thread write at a time.
uint32_t CExecutive::WriteKernelLog(ComponentEntry* caller, const char* buffer, uint32_t length) {
    if (!buffer || !length) return 0;
    EnterCriticalSection(&m_kernelLogLock);
    DWORD written = 0;
    if (m_kernelLog && !WriteFile(m_kernelLog, buffer, length, &written, nullptr)) written = 0;
    LeaveCriticalSection(&m_kernelLogLock);
    return written;
}

void CExecutive::KernelLog(const char* text, const char* more) {
    char entry[kMaxKernelLogEntry + 1];
    // A longer entry is cut: the log keeps its one-write-per-entry form.
    int n = snprintf(entry, sizeof entry, "%s%s", text ? text : "", more ? more : "");
    if (n < 0) return;
    // snprintf returns the uncut length: for a text 50 bytes over the limit n is
    // kMaxKernelLogEntry + 50, and without the clamp the write would read past the buffer.
    if (uint32_t(n) > kMaxKernelLogEntry) n = int(kMaxKernelLogEntry);
    WriteKernelLog(&m_kernelEntry, entry, uint32_t(n));
}

bool CExecutive::FileChecksum(ComponentEntry* caller, const char* path, uint32_t* out) {
    if (!path || !out) return false;
    return FileXorChecksum(path, out);
}

// Adds the stored "deltatime" to this machine's tick count. The unsigned sum also handles a
// negative offset: 100000 ticks and -2000 give 98000. A result of 0 means the properties manager
// or the value was not available.
uint64_t CExecutive::GetServerTime(ComponentEntry* caller) {
    IPropertiesManager* pm = nullptr;
    if (LookupInterface("RCOM_pm", "IPropertiesManager", reinterpret_cast<void**>(&pm)) != kRComOk || !pm) return 0;
    int64_t delta = 0;
    if (!pm->GetInt64(&m_kernelEntry, "deltatime", &delta)) return 0;
    return GetTickCount64() + uint64_t(delta);
}

// Either output may be null and is then skipped. True means that the block and its translation
// list were read, not that the strings were found: a missing string leaves the caller's buffer as
// it was.
bool ReadFileVersionBlock(const char* path, char* name, size_t nameSize, char* version, size_t versionSize) {
    DWORD ignored = 0;
    DWORD size = path ? GetFileVersionInfoSizeA(path, &ignored) : 0;
    if (!size) return false;
    std::string block(size, '\0');
    if (!GetFileVersionInfoA(path, 0, size, &block[0])) return false;
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length))
        return false;
    // The length is in bytes, so 8 means two translations. Language 0x0409 with code page 0x04b0
    // asks for the table "040904b0". Each translation is tried, and a later hit overwrites an
    // earlier one.
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        char query[64];
        char* value = nullptr;
        UINT valueLength = 0;
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\InternalName", translations[i].language,
                 translations[i].codePage);
        if (name && VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&value), &valueLength) && value)
            CopyTextCut(name, nameSize, value);
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", translations[i].language,
                 translations[i].codePage);
        value = nullptr;
        if (version && VerQueryValueA(block.data(), query, reinterpret_cast<void**>(&value), &valueLength) &&
            value) {
            CopyTextCut(version, versionSize, value);
            size_t n = strlen(version);
            while (n && version[n - 1] == ' ') version[--n] = 0;
            for (char* c = version; *c; ++c)
                if (*c == ',') *c = '.';
        }
    }
    return true;
}

bool CExecutive::GetModuleVersionInfo(ComponentEntry* entry) {
    if (!entry) return false;
    char path[MAX_PATH] = {};
    // Without a handle, or when Windows cannot name its file, the module name from the entry
    // serves as the path. A hit below overwrites the entry's name, which is why LoadComponent
    // calls this just for entries that have none.
    if (!entry->moduleHandle ||
        !GetModuleFileNameA(static_cast<HMODULE>(entry->moduleHandle), path, sizeof path))
        CopyTextCut(path, sizeof path, entry->module);
    return ReadFileVersionBlock(path, entry->name, sizeof entry->name, entry->version, sizeof entry->version);
}

void CExecutive::RequestShutdown() {
    // Changed before the broadcast, so whoever handles the event already finds the executive
    // disconnected.
    m_connectionState = kNotConnected;
    RComEvent event{&m_kernelEntry, kEventShutdownRequest, 0, 0};
    BroadcastEvent(&event);
}

uint32_t CExecutive::RunMessageLoop() {
    if (!m_mainWindow) {
        KernelLog("CExec ", "m_pMainWnd is null");
        return 0;
    }
    return PumpMessages(m_mainWindow);
}

// Returns 1 when WM_QUIT ends the loop and 0 when GetMessageA fails. That call returns -1 on
// failure in spite of its BOOL type, so a plain truth test would keep looping on an error.
uint32_t CExecutive::PumpMessages(HWND window) {
    MSG msg;
    for (;;) {
        BOOL r = GetMessageA(&msg, window, 0, 0);
        if (r == 0) return 1;
        if (r < 0) {
            char text[64];
            snprintf(text, sizeof text, "GetMessage() Error: %lu", GetLastError());
            KernelLog("CExec ", text);
            return 0;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Returns null on failure and leaves the table as it was: entry and pair are entered only once the
// module has handed over a component. Until then each exit has to release both of them, and the
// module too if it was loaded.
ComponentPair* CExecutive::LoadComponent(const char* module, const char* name) {
    if (m_componentCount >= kMaxComponents) {
        // A component outside the table would run without events, lookups or release.
        KernelLog(module ? module : "", " ..component table full\r\n");
        m_log.Line(name && *name ? name : module ? module : "", " refused: component table full");
        return nullptr;
    }
    ComponentEntry* entry = static_cast<ComponentEntry*>(calloc(1, sizeof(ComponentEntry)));
    ComponentPair* pair = new ComponentPair{entry, nullptr};
    CopyTextCut(entry->module, sizeof entry->module, module);
    CopyTextCut(entry->name, sizeof entry->name, name);
    KernelLog(entry->module, " ");
    KernelLog(entry->name, "\r\n");

    // Modules are bare names in the executable's folder: never the loader's search order.
    HMODULE handle = nullptr;
    if (IsBareFileName(entry->module)) handle = LoadLibraryA((m_moduleFolder + "\\" + entry->module).c_str());
    else SetLastError(ERROR_INVALID_NAME);
    if (!handle) {
        char text[64];
        // The error is put into the text before KernelLog runs, since its file calls could change
        // it. A name that is not bare reports ERROR_INVALID_NAME here without any load being
        // tried.
        snprintf(text, sizeof text, " ..load error %lu\r\n", GetLastError());
        KernelLog(text);
        m_log.Line(entry->name[0] ? entry->name : entry->module, text);
        delete pair;   // no table entry
        free(entry);
        return nullptr;
    }
    entry->moduleHandle = handle;
    m_log.Line(entry->name, " loaded");
    KernelLog(" ..loaded\r\n");
    entry->state = kEntryLoaded;
    // A module listed without a component name takes its file's InternalName, and GetComponent is
    // then asked for that name.
    if (!entry->name[0]) GetModuleVersionInfo(entry);

    typedef IComponent* (*GetComponentFn)(const char*);
    GetComponentFn get = reinterpret_cast<GetComponentFn>(
        reinterpret_cast<void*>(GetProcAddress(handle, "GetComponent")));
    pair->component = get ? get(entry->name) : nullptr;
    if (!pair->component) {
        KernelLog(entry->name, " ..no component\r\n");
        FreeLibrary(handle);
        delete pair;
        free(entry);
        return nullptr;
    }
    // Entered before Initialize, so if the component calls back into the executive from there, it
    // is already in the table.
    m_entries[m_componentCount] = entry;
    m_pairs[m_componentCount] = pair;
    ++m_componentCount;
    pair->component->Initialize(this, entry);
    KernelLog("..initialized\r\n");
    m_log.Line(entry->name, " initialized");
    return pair;
}

int CExecutive::LoadComponentList(const std::string& list) {
    m_componentCount = 0;
    // The logger comes first, and out of the executable's own file, so that m_log can report on
    // the modules loaded after it.
    ComponentPair* loggerPair = LoadComponent(m_executableFile, "RCOM_log");
    if (loggerPair && loggerPair->component) {
        void* logger = nullptr;
        if (loggerPair->component->QueryInterface("ILogger", &logger) == kRComOk)
            m_log.Attach(static_cast<ILogger*>(logger), &m_kernelEntry);
    }
    ILogger* logger = m_log.Logger();
    // Bit 4 wins over bit 8: flags 0xC and 0x4 both pass 1, 0x8 alone passes 2, and with neither
    // bit no session is started.
    if (logger && (m_flagWord & 0xC)) logger->StartDebugSession(&m_kernelEntry, (m_flagWord & 4) ? 1 : 2);

    KernelLog("<Processing component load list>", "\r\n");
    size_t at = 0;
    while (at < list.size()) {
        // Either character ends a line, so "\r\n" yields an extra empty line, which the test below
        // skips.
        size_t end = list.find_first_of("\r\n", at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // Two blank-separated words: the module file and the component name.
        std::string words[2];
        // The loop stops after two words, so further words on the line are ignored. With one word
        // the component name stays empty and LoadComponent takes it from the module's version
        // data.
        size_t p = 0;
        for (int w = 0; w < 2; ++w) {
            p = line.find_first_not_of(" \t", p);
            if (p == std::string::npos) break;
            size_t q = line.find_first_of(" \t", p);
            if (q == std::string::npos) q = line.size();
            words[w] = line.substr(p, q - p);
            p = q;
        }
        if (words[0].empty()) continue;
        if (words[0].size() > 31 || words[1].size() > 31) {
            // Too long for the entry's fields: loading a cut name would load something else.
            KernelLog(line.substr(0, 200).c_str(), " ..name too long\r\n");
            continue;
        }
        LoadComponent(words[0].c_str(), words[1].c_str());
    }
    KernelLog("<Component list processed>", "\r\n");
    // The count includes the logger if it loaded, not just the listed modules.
    return m_componentCount;
}

// Asks each remaining component to shut down. A result of 1 counts as done; anything else marks
// the entry as pending. An entry becomes kEntryReleased here if its state is kEntryReadyToShutDown
// after the call, so a result of 1 alone does not change the state.
void CExecutive::ReleaseComponents(uint32_t arg) {
    ComponentPair* logger = nullptr;
    for (int i = 0; i < m_componentCount; ++i) {
        ComponentPair* pair = m_pairs[i];
        ComponentEntry* entry = pair->entry;
        if (entry->state == kEntryNotLoaded || entry->state == kEntryReleased || !pair->component) continue;
        if (IsLogger(entry)) {
            logger = pair;
        } else if (pair->component->Shutdown(arg) == 1) {
            KernelLog(entry->name, " being released\r\n");
        } else {
            entry->state = kEntryReleasePending;
            KernelLog(entry->name, " release pending\r\n");
        }
        if (entry->state == kEntryReadyToShutDown) {
            entry->state = kEntryReleased;
            KernelLog(entry->name, " released ok\r\n");
        }
    }
    // The logger goes last so that the others can still log while they shut down. It is detached
    // from m_log first, so no line is sent to a logger that has already been shut down.
    if (logger) {
        m_log.Attach(static_cast<ILogger*>(nullptr), &m_kernelEntry);
        logger->component->Shutdown(arg);
    }
}

// ---- CK4Executive ----

CK4Executive::CK4Executive(HINSTANCE instance, const char* commandLine, const char* resourceLibrary,
                           const char* executableFile)
    : CExecutive(instance, resourceLibrary, executableFile), m_commandLine(commandLine ? commandLine : "") {
    InitializeCriticalSection(&m_productNameLock);
    // A manual-reset event: once set it stays set, so every waiting broadcast and every later one
    // gets through.
    m_readyEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_executive = this;
}

// The connection monitor is stopped and joined before Shutdown closes the handles, because its
// callbacks work on this object. The product-name lock goes last, after the global pointer no
// longer leads here.
CK4Executive::~CK4Executive() {
    delete m_processMonitor;
    m_processMonitor = nullptr;
    if (m_launcherProcess) CloseHandle(m_launcherProcess);
    m_launcherProcess = nullptr;
    StopConnectionMonitor();
    Shutdown(m_exitCode, m_osError);
    if (m_mainWindow && IsWindow(m_mainWindow)) DestroyWindow(m_mainWindow);
    m_mainWindow = nullptr;
    if (m_readyEvent) CloseHandle(m_readyEvent);
    if (g_executive == this) g_executive = nullptr;
    DeleteCriticalSection(&m_productNameLock);
}

void CK4Executive::SetReady() {
    if (m_readyEvent) SetEvent(m_readyEvent);
}

// The text is loaded once, under the lock, and this method does not touch it again, so the
// returned pointer can be used after the lock is left. It belongs to the executive and ends with
// it.
const char* CK4Executive::GetProductName() {
    EnterCriticalSection(&m_productNameLock);
    if (!m_productNameLoaded) {
        m_productName = LoadResourceString(IDS_BRAND_NAME);
        m_productNameLoaded = true;
    }
    LeaveCriticalSection(&m_productNameLock);
    return m_productName.c_str();
}

// A null window takes every message of the calling thread, not just those of the main window.
uint32_t CK4Executive::RunMessageLoop() { return PumpMessages(nullptr); }

void CK4Executive::BroadcastFromKernel(uint32_t id, uintptr_t param, uint32_t value) {
    RComEvent event{&m_kernelEntry, id, param, value};
    BroadcastEvent(&event);
}

// Runs on the caller's thread and blocks it until loading is over. The executive's own reaction
// comes before delivery; the steps that need the sender's pair or the ready count come after it.
uint32_t CK4Executive::BroadcastEvent(RComEvent* event) {
    if (!event) return kRComNullPointer;
    // Broadcasts wait until loading is over (the executive's shutdown also releases them).
    if (m_readyEvent) WaitForSingleObject(m_readyEvent, INFINITE);
    // Shutdown sets this flag before it sets the event, so a broadcast woken by it stops here and
    // reaches no component.
    if (m_closing) return kRComNotStarted;

    char text[48];
    snprintf(text, sizeof text, "Event %u", event->id);
    if (event->sender)
        KernelLog(text, (std::string(" from ") + event->sender->name + "\n").c_str());
    else
        KernelLog(text, "\n");
    if (ILogger* logger = m_log.Logger()) logger->LogEvent(&m_kernelEntry, event);

    HandleEvent(event);

    ComponentPair* senderPair = nullptr;
    int ready = DeliverEvent(event, &senderPair);

    switch (event->id) {
    case kEventReleaseSender:
        // Done after delivery, so the other components have heard of the event while the sender
        // still exists. The pair is null when the event has no sender or the sender was already
        // marked ready to shut down.
        if (senderPair) {
            senderPair->component->Shutdown(0);
            senderPair->entry->state = kEntryReleased;
            senderPair->entry->moduleHandle = nullptr;
        }
        break;
    case kEventReadyToShutDown: {
        // With five components the logger counts by itself, and the other four must be in
        // kEntryReadyToShutDown before 5 equals 5 and the loop is ended.
        if (ready == m_componentCount) PostEndOfLoop();
        break;
    }
    case kEventServerCommands:
        HandleServerCommands(reinterpret_cast<const char*>(event->param));
        break;
    default:
        break;
    }
    return kRComOk;
}

void CK4Executive::HandleEvent(RComEvent* event) {
    switch (event->id) {
    case kEventConnectedDialUp:
    case kEventConnectedLan:
        // The event's id itself is stored as the connection state.
        m_connectionState = event->id;
        if (event->id == kEventConnectedDialUp) {
            std::string entryName = LoadResourceString(IDS_DIALUP_ENTRY);
            IPropertiesManager* pm = nullptr;
            if (LookupInterface("RCOM_pm", "IPropertiesManager", reinterpret_cast<void**>(&pm)) == kRComOk && pm) {
                char* value = nullptr;
                // A "dunname" property replaces the entry name from the resources. The value came
                // from the properties manager and goes back through its Free, even when the call
                // reported failure but left a pointer.
                if (pm->GetString(&m_kernelEntry, "dunname", &value) && value) entryName = value;
                if (value) pm->Free(&m_kernelEntry, value);
            }
            StartConnectionMonitor(entryName, 5000);
        }
        break;
    case kEventConnectionReset:
        m_connectionState = kNotConnected;
        break;
    case kEventShutdownWithCode:
    case kEventShutdownRequest:
        // The code is read as a signed number: 3 is kept as the exit code, while 0 or 0xFFFFFFFF
        // leaves the earlier one in place.
        if (event->id == kEventShutdownWithCode && int32_t(event->value) > 0) m_exitCode = event->value;
        // Shutdown events can arrive more than once; the exchange below lets the bounded wait
        // start a single time. The window is tested first, so the flag stays clear while there is
        // no window to post to.
        StopConnectionMonitor();
        // One stuck component must not keep the process alive: the wait is bounded.
        if (m_mainWindow && !m_shutdownWaitStarted.exchange(true))
            PostMessageA(m_mainWindow, kMsgShutdownStarted, 0, 0);
        break;
    case kEventComponentStarted:
        if (event->sender && strcmp(event->sender->name, "RCOM_pm") == 0) OnPropertiesManagerStarted();
        break;
    case kEventAuthSucceeded:
        OnAuthSucceeded();
        break;
    case kEventAcceleratorError:
    case kEventAcceleratorAuthenticated:
    case kEventAcceleratorDisabled:
        // Failure, success and disabled set the same event, so a waiter learns that the outcome is
        // in, not which one it was.
        if (m_launcherEvent) SetEvent(m_launcherEvent);
        break;
    default:
        break;
    }
}

// Returns how many components are ready to shut down. One that is ready gets no more events; the
// logger counts as ready from the start but still receives them. The sender is matched by name and
// skipped, so its own event does not come back to it.
int CK4Executive::DeliverEvent(RComEvent* event, ComponentPair** senderPair) {
    int ready = 0;
    char text[96];
    for (int i = 0; i < m_componentCount; ++i) {
        ComponentPair* pair = m_pairs[i];
        ComponentEntry* entry = pair->entry;
        snprintf(text, sizeof text, "module %s detected", entry->name);
        OutputDebugStringA(text);
        if (IsLogger(entry)) {
            ++ready;   // the logger sends no 7 of its own
        } else if (entry->state == kEntryReadyToShutDown) {
            ++ready;
            continue;
        } else {
            snprintf(text, sizeof text, "module %s is NOT Ready!!!", entry->name);
            OutputDebugStringA(text);
        }
        if (!pair->component) continue;
        if (event->sender && strcmp(entry->name, event->sender->name) == 0) {
            *senderPair = pair;
            continue;
        }
        pair->component->OnEvent(event);
    }
    snprintf(text, sizeof text, "%d shutdown, %d total", ready, m_componentCount);
    OutputDebugStringA(text);
    return ready;
}

void CK4Executive::HandleServerCommands(const char* commands) {
    // The broadcaster is a transaction's caller, inside the transaction manager's lock:
    // the box and the shutdown both run on the main thread.
    ServerCommands asked = ReadServerCommands(commands);
    // The text is posted before the shutdown request. Posted messages keep their order, so when
    // both are asked for, the text's message is reached first.
    if (asked.display && !PostServerText(asked.message)) KernelLog("Server message dropped: no main window", "\r\n");
    if (asked.disconnect && !PostKernelEvent(kEventShutdownRequest))
        KernelLog("Server command DISCONNECT dropped: no main window", "\r\n");
}

// The message carries a number instead of a pointer, and the text waits in m_serverTexts until
// TakeServerText collects it. The lock is held over both storing and posting, so the main thread
// cannot look for the text before it is there.
bool CK4Executive::PostServerText(const std::string& text) {
    std::lock_guard<std::mutex> hold(m_postedLock);
    if (!m_mainWindow) return false;
    const uintptr_t number = m_nextTextNumber++;
    m_serverTexts.emplace_back(number, text);
    if (PostMessageA(m_mainWindow, kMsgShowServerText, WPARAM(number), 0)) return true;
    // The lock is still held, so the last element is the one added above.
    m_serverTexts.pop_back();
    return false;
}

// The text is moved out and its element erased, so a number gives its text once. An unknown number
// returns false and leaves *text alone.
bool CK4Executive::TakeServerText(uintptr_t number, std::string* text) {
    std::lock_guard<std::mutex> hold(m_postedLock);
    for (auto it = m_serverTexts.begin(); it != m_serverTexts.end(); ++it) {
        if (it->first != number) continue;
        *text = std::move(it->second);
        m_serverTexts.erase(it);
        return true;
    }
    return false;
}

// Works like PostServerText with the event id as its own key: the id is noted before the message
// goes out, and the note is withdrawn if the post fails.
bool CK4Executive::PostKernelEvent(uint32_t id) {
    std::lock_guard<std::mutex> hold(m_postedLock);
    if (!m_mainWindow) return false;
    m_postedEvents.push_back(id);
    if (PostMessageA(m_mainWindow, kMsgBroadcastEvent, 0, LPARAM(id))) return true;
    m_postedEvents.pop_back();
    return false;
}

// Removes one note per call: an id posted twice can be taken twice, and a third try returns false.
bool CK4Executive::TakePostedEvent(intptr_t id) {
    std::lock_guard<std::mutex> hold(m_postedLock);
    for (auto it = m_postedEvents.begin(); it != m_postedEvents.end(); ++it) {
        if (intptr_t(*it) != id) continue;
        m_postedEvents.erase(it);
        return true;
    }
    return false;
}

// Both the last ready component and OnShutdownOverdue lead here, perhaps at the same time. The
// exchange from 0 to 1 succeeds for one caller, so the message is posted at most once.
void CK4Executive::PostEndOfLoop() {
    uint32_t expected = 0;
    if (!m_shutdownPosted.compare_exchange_strong(expected, 1)) return;
    if (m_mainWindow) PostMessageA(m_mainWindow, kMsgEndMessageLoop, 0, 0);
    OutputDebugStringA("Everybody is ready to shutdown!");
}

// Logs the name of each component still holding up the shutdown, then ends the loop without it. If
// the normal path has already ended the loop, the final call does nothing.
void CK4Executive::OnShutdownOverdue() {
    for (int i = 0; i < m_componentCount; ++i) {
        ComponentEntry* entry = m_pairs[i]->entry;
        if (IsLogger(entry) || entry->state == kEntryReadyToShutDown || entry->state == kEntryReleased) continue;
        KernelLog(entry->name, " never answered the shutdown request\r\n");
        m_log.Line(entry->name, " never answered the shutdown request");
    }
    PostEndOfLoop();
}

namespace {
// The monitor's callbacks take no argument: they reach the one executive of the process.
CK4Executive* MonitoredExecutive() { return dynamic_cast<CK4Executive*>(g_executive); }
// With no executive the cast of a null pointer gives null, and the callback does nothing.
void ConnectionLost() {
    if (CK4Executive* exec = MonitoredExecutive()) exec->OnConnectionLost();
}
void ConnectionRestored() {
    if (CK4Executive* exec = MonitoredExecutive()) exec->OnConnectionRestored();
}
}  // namespace

std::unique_ptr<CRasConnectionMonitor> CK4Executive::CreateConnectionMonitor() {
    return std::unique_ptr<CRasConnectionMonitor>(new CRasConnectionMonitor(m_log));
}

// One monitor object serves every dial-up connection: the first call creates it and sets its
// callbacks, later calls just start it with the new name and period.
void CK4Executive::StartConnectionMonitor(const std::string& entryName, uint32_t periodMs) {
    if (!m_rasMonitor) {
        m_rasMonitor = CreateConnectionMonitor();
        m_rasMonitor->SetConnectionLostCallback(&ConnectionLost);
        m_rasMonitor->SetConnectionRestoredCallback(&ConnectionRestored);
    }
    m_rasMonitor->StartMonitoring(entryName.c_str(), periodMs);
}

// The object is kept after the join, so StartConnectionMonitor can start it again. Without a
// monitor there is nothing to do, which lets the shutdown events and the destructor both call
// this.
void CK4Executive::StopConnectionMonitor() {
    if (!m_rasMonitor) return;
    m_rasMonitor->Stop();
    m_rasMonitor->Join();
}

// Once the state is kNotConnected, repeated reports of the same loss are ignored. The state
// changes before the broadcast, so receivers already see the new one.
void CK4Executive::OnConnectionLost() {
    if (m_connectionState == kNotConnected) return;
    m_log.Line("Ras connection lost! Resetting the connection state.");
    m_connectionState = kNotConnected;
    BroadcastFromKernel(kEventDialUpLost);
}

// The mirror of OnConnectionLost: it acts just from kNotConnected, so a connection already known
// to be up is not announced again.
void CK4Executive::OnConnectionRestored() {
    if (m_connectionState != kNotConnected) return;
    m_log.Line("Ras connection re-established! Setting the connection state to RAS connnected.");
    m_connectionState = kConnectedDialUp;
    BroadcastFromKernel(kEventDialUpRestored);
}

void CK4Executive::Shutdown(uint32_t exitCode, uint32_t osError) {
    // Broadcasts still waiting for the end of loading give up instead of waiting forever.
    m_closing = true;
    // The flag above has to be set first; a broadcast woken before it would go on to deliver its
    // event during the teardown.
    if (m_readyEvent) SetEvent(m_readyEvent);

    char text[128];
    snprintf(text, sizeof text, "Executive/kernel shutting down with exit code %d, and OS error %d", int(exitCode),
             int(osError));
    KernelLog(text, "\n");
    ShowExitCodeBox(m_resources, exitCode, osError);
    // The view is unmapped before its mapping is closed, and each pointer or handle is cleared
    // once released, so a second call does not release it twice.
    if (m_launcherBlock) UnmapViewOfFile(m_launcherBlock);
    m_launcherBlock = nullptr;
    if (m_launcherMapping) CloseHandle(m_launcherMapping);
    m_launcherMapping = nullptr;
    if (m_launcherEvent) CloseHandle(m_launcherEvent);
    m_launcherEvent = nullptr;
    // The closing entry has to be written while the log is still open. After this, KernelLog calls
    // drop their text, because WriteKernelLog finds no handle.
    if (m_kernelLog) {
        KernelLog("<Executive/kernel shutdown completed>\n");
        CloseKernelLog();
    }
}
