// The executive (the "kernel" of its log texts): loads the components of the
// checked load list, keeps one table entry per component, answers interface
// lookups, relays broadcast events after doing its own part of each, offers the
// IExec services and at the end releases the components in order, logger last,
// and shows the exit code's box.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/ConnectionState.h"
#include "framework/IExec.h"
#include "framework/DebugLog.h"
#include "framework/ILogger.h"
#include "framework/IPropertiesManager.h"
#include "framework/RasConnectionMonitor.h"

// One table row: a loaded component's entry and its component.
struct ComponentPair {
    ComponentEntry* entry;
    IComponent* component;
};


// Messages of the main window.
enum ExecutiveMessage : UINT {
    kMsgEndMessageLoop = 1036,   // every component is ready to shut down
    kMsgBroadcastEvent = 1037,   // lParam: the event id
    kMsgLauncherGone = 1038,
};

// InternalName and FileVersion of a file's version block (each cut to size - 1
// characters; the version without trailing blanks and with "," made "."); a later
// translation overwrites an earlier one. False without a version block.
bool ReadFileVersionBlock(const char* path, char* name, size_t nameSize, char* version, size_t versionSize);

class CExecutive : public IExec {
public:
    static const int kMaxComponents = 16;
    static const uint32_t kMaxKernelLogEntry = 527;

    // Loads the resource library; executableFile is the module the logger loads from.
    CExecutive(HINSTANCE instance, const char* resourceLibrary, const char* executableFile = "k4exec.exe");
    ~CExecutive() override;
    CExecutive(const CExecutive&) = delete;
    CExecutive& operator=(const CExecutive&) = delete;

    // IObject
    uint32_t QueryInterface(const char* name, void** out) override;
    void AddRef() override {}
    void Release() override {}

    // IExec
    HINSTANCE GetInstanceHandle() override { return m_instance; }
    HMODULE GetResourceModule() override { return m_resources; }
    HWND GetMainWindow() override { return m_mainWindow; }
    const char* GetBuildVersion() override;
    uint32_t LookupInterface(const char* component, const char* interfaceName, void** out) override;
    uint32_t Alloc(ComponentEntry* caller, uint32_t size, char** out, bool zero, const char* where) override;
    uint32_t Free(ComponentEntry* caller, void* block, uint32_t ignored) override;
    uint32_t WriteKernelLog(ComponentEntry* caller, const char* buffer, uint32_t length) override;
    bool Encrypt(ComponentEntry* caller, const char* keyName, const char* data, uint32_t length, char** out,
                 uint32_t* outLength) override;
    bool EncryptToFile(ComponentEntry* caller, const char* key, const char* data, uint32_t length,
                       const char* path) override;
    bool EncryptFile(ComponentEntry* caller, const char* key, const char* inputPath, const char* outputPath) override;
    bool Decrypt(ComponentEntry* caller, const char* keyName, const char* data, uint32_t length, char** out,
                 uint32_t* outLength) override;
    bool DecryptFileToBuffer(ComponentEntry* caller, const char* key, const char* path, char** out,
                             uint32_t* outLength) override;
    bool DecryptFile(ComponentEntry* caller, const char* key, const char* inputPath, const char* outputPath) override;
    uint32_t Reserved2() override { return 0; }
    bool FileChecksum(ComponentEntry* caller, const char* path, uint32_t* out) override;
    uint32_t GetConnectionState(ComponentEntry* caller) override { return m_connectionState; }
    uint64_t GetServerTime(ComponentEntry* caller) override;
    bool GetModuleVersionInfo(ComponentEntry* entry) override;
    void RequestShutdown() override;
    // Runs the main window's messages only; 0 without a main window.
    uint32_t RunMessageLoop() override;

    // Loads the module (a bare name, from the executable's folder), gets its component
    // from its "GetComponent" export and initialises it. The pair, or null when the
    // table is full, the module did not load or gave no component (then it is freed).
    ComponentPair* LoadComponent(const char* module, const char* name);
    // The logger (from the executable's own file) first, then every list line that
    // is neither empty nor a comment: a module file and an optional component name.
    // The number of table entries.
    int LoadComponentList(const std::string& list);
    // Shutdown(arg) for every loaded component in table order, the logger last.
    void ReleaseComponents(uint32_t arg);

    // The kernel log "klog.log": opened for appending, shared for writing.
    bool OpenKernelLog(const std::string& path);
    void CloseKernelLog();
    // One entry: the two texts as one write, at most 527 characters.
    void KernelLog(const char* text, const char* more = "");

    // The folder whose volume serial makes the machine key (the data folder unless set).
    void SetMachineKeyFolder(const std::string& folder) { m_keyFolder = folder; }

    // The folder the component modules load from (the program's unless set).
    void SetModuleFolder(const std::string& folder) { m_moduleFolder = folder; }

    // The checked configuration: the files it lists, and the status of the
    // modules' folder, are checked in the folder the modules load from; its
    // update and the status file are in the configuration file's folder (the
    // data folder). 0 with the load list, 1 when it could not be deciphered, 73
    // when a checked line had an error.
    uint32_t CheckConfiguration(const char* path, std::string* loadList);

    ComponentEntry* GetKernelEntry() { return &m_kernelEntry; }
    int GetComponentCount() const { return m_componentCount; }
    ComponentPair* GetPair(int i) { return i >= 0 && i < m_componentCount ? m_pairs[i] : nullptr; }
    // The executive's own lines, as the kernel entry, once the logger is loaded.
    const DebugLog& GetDebugLog() const { return m_log; }
    void SetMainWindow(HWND window) { m_mainWindow = window; }
    void SetFlagWord(uint32_t flags) { m_flagWord = flags; }
    uint32_t GetFlagWord() const { return m_flagWord; }
    void SetConnectionState(uint32_t state) { m_connectionState = state; }

protected:
    // The cipher key for a key name: null the machine key; for buffers "cookie" the
    // cookie key and any other name the service key. False when it cannot be made.
    bool SelectKey(const char* keyName, bool buffer, unsigned char key[8]);
    // The machine key of the data folder's volume, then that of the current folder's.
    bool DecryptWithMachineKey(const char* data, uint32_t length, char** out, uint32_t* outLength);
    bool ReadWholeFile(const char* path, std::string* bytes);
    bool WriteWholeFile(const char* path, const char* data, uint32_t length);

    // GetMessage loop over one window's messages (null: the thread's): 1 at WM_QUIT,
    // 0 when GetMessage fails.
    uint32_t PumpMessages(HWND window);

    // A string of the resource library, cut to size - 1 characters.
    std::string LoadResourceString(uint32_t id, size_t size = 261);

    const char* m_executableFile;
    std::string m_moduleFolder;   // where every component module loads from
    std::string m_keyFolder;      // the folder whose volume makes the machine key
    HMODULE m_resources = nullptr;
    HINSTANCE m_instance;
    int m_componentCount = 0;
    ComponentEntry* m_entries[kMaxComponents] = {};
    ComponentPair* m_pairs[kMaxComponents] = {};

    ComponentEntry m_kernelEntry{};
    HWND m_mainWindow = nullptr;
    DebugLog m_log;
    HANDLE m_kernelLog = nullptr;
    CRITICAL_SECTION m_kernelLogLock;
    uint32_t m_flagWord = 4;
    std::atomic<uint32_t> m_connectionState{kNotConnected};
    char m_buildVersion[32] = {};
};

class CK4Executive : public CExecutive {
public:
    CK4Executive(HINSTANCE instance, const char* commandLine, const char* resourceLibrary,
                 const char* executableFile = "k4exec.exe");
    // Runs Shutdown with the kept exit code and OS error, then destroys the main window.
    ~CK4Executive() override;

    uint32_t BroadcastEvent(RComEvent* event) override;
    uint32_t Reserved1(uint32_t) override { return 0; }
    const char* GetExceptionFileName() override { return "except.dat"; }
    const char* GetProductName() override;
    // GetMessage for every window of the thread until WM_QUIT.
    uint32_t RunMessageLoop() override;
    // The start-up sequence: launcher hand-over, configuration, main window, components,
    // message loop, release. The exit code.
    uint32_t Run() override;

    // The file-conversion mode: each ".ins" of the data folder's install files
    // enciphered into its ".enc" with the machine key, the ".ins" deleted.
    void ConvertInstallFiles();
    // The hidden main window.
    bool CreateMainWindow(const std::string& title);
    // A broadcast from the kernel.
    void BroadcastFromKernel(uint32_t id, uintptr_t param = 0, uint32_t value = 0);
    // How long the components may take to answer event 5 (15 s unless set).
    uint32_t GetShutdownBound() const { return m_shutdownBoundMs; }
    void SetShutdownBound(uint32_t ms) { m_shutdownBoundMs = ms; }
    // The bound ran out: the components that never answered are logged and the loop ends.
    void OnShutdownOverdue();

    // Event 6 from "RCOM_pm": the launcher's properties into the store, then the
    // session values and options to the crash handler.
    void CopyLauncherProperties();
    void CopySessionToCrashHandler();
    void ConfigureCrashHandler();

    // Loading is over: broadcasts may go.
    void SetReady();
    uint32_t GetExitCode() const { return m_exitCode; }
    void SetExitCode(uint32_t code, uint32_t osError = 0) {
        m_exitCode = code;
        m_osError = osError;
    }
    // The launcher's event, signalled on events 10001 to 10003; owned from here on.
    void SetLauncherEvent(HANDLE event) { m_launcherEvent = event; }

    // The exit log lines and box, and the launcher's handles closed.
    void Shutdown(uint32_t exitCode, uint32_t osError);

    // Event 301: the "cmd" elements of a transaction reply's server commands.
    void HandleServerCommands(const char* commands);
    // Work for the main window that this process posted. Any process can post to the
    // window, so the messages carry no pointer and the window acts only on what it
    // finds here: a server text by its number, a kernel event by its id.
    bool PostServerText(const std::string& text);
    bool TakeServerText(uintptr_t number, std::string* text);
    bool PostKernelEvent(uint32_t id);
    bool TakePostedEvent(intptr_t id);
    // The RAS monitor's callbacks.
    void OnConnectionLost();
    void OnConnectionRestored();

protected:
    // The executive's own part of an event, before delivery.
    void HandleEvent(RComEvent* event);
    // Hands the event to every other component; the count of those ready to shut down
    // (the logger always counts), and the sender's own pair.
    int DeliverEvent(RComEvent* event, ComponentPair** senderPair);
    // Ends the message loop once (message 1036).
    void PostEndOfLoop();

    // Start-up hooks of the Solvane-mode executive: after the hand-over was checked,
    // and once the main window exists.
    virtual void BeforeComponents() {}
    virtual void AfterMainWindow() {}
    // The RAS connection monitor: started on event 202, stopped on events 3 and 5.
    virtual void StartConnectionMonitor(const std::string& entryName, uint32_t periodMs);
    virtual void StopConnectionMonitor();
    virtual std::unique_ptr<CRasConnectionMonitor> CreateConnectionMonitor();
    // Event 6 from "RCOM_pm".
    virtual void OnPropertiesManagerStarted();
    // Event 400.
    virtual void OnAuthSucceeded();
    // The properties manager, or null when it has not started.
    IPropertiesManager* FindPropertiesManager();

    std::mutex m_postedLock;
    std::vector<std::pair<uintptr_t, std::string>> m_serverTexts;
    uintptr_t m_nextTextNumber = 1;
    std::vector<uint32_t> m_postedEvents;
    std::atomic<uint32_t> m_shutdownPosted{0};
    std::atomic<bool> m_shutdownWaitStarted{false};
    uint32_t m_shutdownBoundMs = 15000;
    class ProcessMonitor* m_processMonitor = nullptr;
    HANDLE m_launcherProcess = nullptr;
    HANDLE m_launcherMapping = nullptr;
    HANDLE m_launcherEvent = nullptr;
    void* m_launcherBlock = nullptr;
    std::string m_commandLine;
    HANDLE m_readyEvent = nullptr;
    std::atomic<bool> m_closing{false};
    std::atomic<uint32_t> m_exitCode{0};
    uint32_t m_osError = 0;
    std::string m_productName;
    bool m_productNameLoaded = false;
    CRITICAL_SECTION m_productNameLock;
    std::unique_ptr<CRasConnectionMonitor> m_rasMonitor;
};
