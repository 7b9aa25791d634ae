// The executive's start-up: the launcher hand-over, the configuration check, the
// main window, the components and the message loop; and what it does when the
// properties manager has started.
#include <BuildSettings.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "Shared/DataFolder.h"
#include "framework/ClientCalls.h"
#include "framework/ConfigCheck.h"
#include "framework/CrashHandlerCalls.h"
#include "framework/Executive.h"
#include "framework/ExitCodes.h"
#include "framework/LauncherBlock.h"
#include "framework/MainWindow.h"
#include "framework/ProcessMonitor.h"
#include "framework/PropertyNames.h"
#include "resources/appres_ids.h"

// Counts only tokens that hold text, so an empty field does not use up an index: in "a||b" index 0
// gives "a", the empty stretch between the bars is skipped, and index 1 gives "b". An index past
// the last token gives an empty string, which the callers treat as missing.
std::string LauncherToken(const std::string& commandLine, int index) {
    size_t at = 0;
    int found = 0;
    while (at < commandLine.size()) {
        size_t end = commandLine.find('|', at);
        if (end == std::string::npos) end = commandLine.size();
        if (end > at) {
            if (found == index) return commandLine.substr(at, end - at);
            ++found;
        }
        at = end + 1;
    }
    return std::string();
}

// Reads "name=value" pairs separated by ";". The search for ";" starts after the first "=", so a
// value may hold further equals signs: "x=a=b;y=2" gives x with "a=b" and y with "2". The last
// pair needs no ";", and text with no "=" left ends the loop.
std::vector<LauncherProperty> ParseLauncherProperties(const std::string& text) {
    std::vector<LauncherProperty> pairs;
    size_t at = 0;
    while (at < text.size()) {
        size_t equals = text.find('=', at);
        if (equals == std::string::npos) break;
        size_t end = text.find(';', equals + 1);
        if (end == std::string::npos) end = text.size();
        // A name with other bytes than letters, digits and "_" (a per-user name with the
        // user id as it stands) is kept as the property file's reader keeps it.
        LauncherProperty pair{StoredPropertyName(text.substr(at, equals - at)),
                              text.substr(equals + 1, end - equals - 1)};
        // "(null)" is what the C runtime prints for a null string, so a value holding it was
        // absent at the sender; the pair is dropped and does not overwrite a property with that
        // text.
        if (pair.value.find("(null)") == std::string::npos && !pair.name.empty()) pairs.push_back(pair);
        at = end + 1;
    }
    return pairs;
}

void CK4Executive::ConvertInstallFiles() {
    for (const char* name : {"btstrap", "btcfg", "prop", "staging\\propU"}) {
        std::string input = MakeDataPath(std::string(name) + ".ins");
        std::string output = MakeDataPath(std::string(name) + ".enc");
        // The input is deleted only after EncryptFile reports success, so a failed or absent file
        // leaves what was there and the loop goes on to the next name.
        if (EncryptFile(&m_kernelEntry, nullptr, input.c_str(), output.c_str())) DeleteFileA(input.c_str());
    }
}

bool CK4Executive::CreateMainWindow(const std::string& title) {
    m_mainWindow = CreateK4Window(this, m_instance, title);
    if (!m_mainWindow) return false;
    // The icon is optional: without the resource library or the icon the window still counts as
    // created.
    HICON icon = m_resources ? LoadIconA(m_resources, MAKEINTRESOURCEA(IDI_MAIN_WINDOW)) : nullptr;
    if (icon) SendMessageA(m_mainWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    return true;
}

// Every exit before the message loop goes through the stop lambda, which records the code and
// returns it; after the loop the result is whatever m_exitCode holds by then.
uint32_t CK4Executive::Run() {
    INITCOMMONCONTROLSEX controls{sizeof controls, 0};
    InitCommonControlsEx(&controls);
    GetClientCalls().resetBrowserProxy();

    auto stop = [this](uint32_t code, uint32_t osError = 0) {
        SetExitCode(code, osError);
        return code;
    };
    // The first token chooses the mode. Conversion ends here without needing the launcher's block,
    // and a token that matches neither access code goes no further.
    std::string first = LauncherToken(m_commandLine, 0);
    if (first.empty()) return stop(kExitEmptyCommandLine);
    if (first == ACC_CONVERSION_ACCESS_CODE) {
        ConvertInstallFiles();
        return stop(kExitConversionDone);
    }
    if (first != ACC_LAUNCHER_ACCESS_CODE) return stop(kExitNotLauncher);

    std::string blockToken = LauncherToken(m_commandLine, 1);
    if (blockToken.empty()) return stop(kExitBadBlock);
    // The token is the handle's value written in decimal, so "412" becomes handle 412. Such a
    // value means something only in the process that holds the handle, so it must already be valid
    // here.
    m_launcherMapping = reinterpret_cast<HANDLE>(uintptr_t(_strtoui64(blockToken.c_str(), nullptr, 10)));
    m_launcherBlock = MapViewOfFile(m_launcherMapping, FILE_MAP_ALL_ACCESS, 0, 0, kLauncherBlockSize);
    if (!m_launcherBlock) return stop(kExitMappingFailed, GetLastError());
    const LauncherBlock* block = static_cast<const LauncherBlock*>(m_launcherBlock);
    // Size and magic are compared before the flags, title, process id or properties are used; the
    // block's layout is relied on only after both match.
    if (block->size != kLauncherBlockSize || block->magic != kLauncherBlockMagic) return stop(kExitBadBlock);

    std::string eventToken = LauncherToken(m_commandLine, 2);
    if (!eventToken.empty())
        m_launcherEvent = reinterpret_cast<HANDLE>(uintptr_t(_strtoui64(eventToken.c_str(), nullptr, 10)));

    // Must follow the mapping and the event handle: the Solvane executive's override passes the
    // event and the block's process id to its listener.
    BeforeComponents();

    // The extra bit goes into the executive's own copy only; the shared block keeps the flags as
    // the launcher wrote them.
    m_flagWord = block->flags | kLauncherDebugSession;
    // The launcher's test request: a start that crashes, for the crash handler to record.
    if (m_flagWord & kLauncherCrashTest) RaiseException(kLauncherCrashTestCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (m_flagWord & kLauncherKernelLog) {
        OpenKernelLog(MakeDataPath("klog.log"));
        KernelLog("RCOM Kernel found mapped memory", "\n");
    }

    std::string loadList;
    std::string configuration = MakeDataPath(LoadResourceString(IDS_CONFIG_FILE_NAME));
    // Besides the verdict, the check fills loadList, which names the components loaded below.
    if (CheckConfiguration(configuration.c_str(), &loadList) != kConfigOk) return stop(kExitConfiguration);

    if (!CreateMainWindow(BlockText(block->title, sizeof block->title))) return stop(kExitComponents);
    AfterMainWindow();

    if (LoadComponentList(loadList) <= 1) return stop(kExitComponents);
    SetReady();
    BroadcastFromKernel(kEventComponentStarted);

    // Only to learn when the launcher ends.
    HANDLE launcher = OpenProcess(SYNCHRONIZE, FALSE, block->processId);
    // If the launcher's process cannot be opened the executive still runs, only without
    // kMsgLauncherGone being sent to the main window when the launcher ends.
    if (launcher) {
        m_processMonitor = new ProcessMonitor;
        m_launcherProcess = launcher;
        m_processMonitor->Start(launcher, kMsgLauncherGone, m_mainWindow, 0);
    }

    RunMessageLoop();
    // The monitor's thread is stopped and joined before the components are released, so it no
    // longer runs while they are taken down.
    if (m_processMonitor) {
        m_processMonitor->Stop();
        m_processMonitor->Join();
    }
    ReleaseComponents(0);
    return m_exitCode;
}

// Looks the interface up anew on each call and gives null while it is not available, so every
// caller tests the result first.
IPropertiesManager* CK4Executive::FindPropertiesManager() {
    IPropertiesManager* pm = nullptr;
    if (LookupInterface("RCOM_pm", "IPropertiesManager", reinterpret_cast<void**>(&pm)) != kRComOk) return nullptr;
    return pm;
}

// The launcher's properties go in first, because the two crash handler steps read their values
// back from the same manager.
void CK4Executive::OnPropertiesManagerStarted() {
    CopyLauncherProperties();
    CopySessionToCrashHandler();
    ConfigureCrashHandler();
}

// Reads the properties again, so values that changed since start-up reach the crash handler.
void CK4Executive::OnAuthSucceeded() { ConfigureCrashHandler(); }

void CK4Executive::CopyLauncherProperties() {
    IPropertiesManager* pm = FindPropertiesManager();
    if (!pm || !m_launcherBlock) return;
    const LauncherBlock* block = static_cast<const LauncherBlock*>(m_launcherBlock);
    for (const LauncherProperty& pair : ParseLauncherProperties(BlockText(block->properties, sizeof block->properties)))
        pm->PutString(&m_kernelEntry, pair.name.c_str(), pair.value.c_str());
    // A missing "conntype" counts as a LAN connection. The number is itself used as the event id
    // to broadcast, and kNotConnected is the one value that sends nothing.
    int32_t connection = kConnectedLan;
    if (!pm->GetInt(&m_kernelEntry, "conntype", &connection)) connection = kConnectedLan;
    if (uint32_t(connection) != kNotConnected) BroadcastFromKernel(uint32_t(connection));
}

namespace {

// A text property handed on when present and not empty.
template <class Use>
void WithText(IPropertiesManager* pm, ComponentEntry* caller, const char* name, Use use) {
    // The manager's string is freed through the manager even when it is empty and was not handed
    // on. The text lives only while use runs, so use must not keep the pointer.
    char* value = nullptr;
    if (pm->GetString(caller, name, &value) && value && *value) use(value);
    if (value) pm->Free(caller, value);
}

}  // namespace

void CK4Executive::CopySessionToCrashHandler() {
    IPropertiesManager* pm = FindPropertiesManager();
    if (!pm) return;
    const CrashHandlerCalls& crash = GetCrashHandlerCalls();
    const struct {
        const char* property;
        CrashSessionValue value;
    } kValues[] = {{"mchid", kCrashMachineId},         {"usrid", kCrashUserId},
                   {"k4ver", kCrashAcceleratorVersion}, {"k4aver", kCrashAcceleratorBuildVersion},
                   {"k4atype", kCrashAcceleratorType},  {"cver", kCrashClientVersion}};
    for (const auto& v : kValues)
        WithText(pm, &m_kernelEntry, v.property, [&](const char* text) { crash.setSessionValue(v.value, text); });
    int64_t session = 0;
    // A new session is asked for only when "sesnid" exists and is 0; a missing property or an
    // existing session number is left alone.
    if (pm->GetInt64(&m_kernelEntry, "sesnid", &session) && session == 0) pm->NewSession(&m_kernelEntry);
}

void CK4Executive::ConfigureCrashHandler() {
    IPropertiesManager* pm = FindPropertiesManager();
    if (!pm) return;
    const CrashHandlerCalls& crash = GetCrashHandlerCalls();
    // A name's position is the option number given to the crash handler, so the order must not
    // change: "ie_always" is sixth and therefore option 5. Options missing from the properties are
    // not set at all.
    static const char* const kOptions[] = {"ktl_crashlog_mode", "log_module_list", "ie_ktlmod_stk", "ie_ktlmod_ip",
                                           "ie_3pmod_ip",       "ie_always",       "ie_mol_log",    "ie_num_stack_entries"};
    for (int i = 0; i < int(sizeof kOptions / sizeof kOptions[0]); ++i) {
        int32_t value = 0;
        if (pm->GetInt(&m_kernelEntry, kOptions[i], &value)) crash.setOption(i, value);
    }
    const struct {
        const char* property;
        CrashIniSection section;
        const char* key;
    } kSettings[] = {{"usrid", kCrashIniEnvironment, "uid"}, {"mchid", kCrashIniEnvironment, "xil"},
                     {"cver", kCrashIniCustomer, "clv"},     {"k4ver", kCrashIniCustomer, "k4v"},
                     {"k4aver", kCrashIniCustomer, "k4av"},  {"k4atype", kCrashIniCustomer, "k4at"},
                     {"lastknwnip", kCrashIniCustomer, "xip"}};
    for (const auto& s : kSettings)
        WithText(pm, &m_kernelEntry, s.property,
                 [&](const char* text) { crash.writeSetting(s.section, s.key, text); });
    // The build version is cut to 127 characters before it is written.
    crash.writeSetting(kCrashIniCustomer, "bid", std::string(GetBuildVersion()).substr(0, 127).c_str());
    // Both ids are also set in CopySessionToCrashHandler, but after a log-in only this method
    // runs, so it has to pass them on itself.
    WithText(pm, &m_kernelEntry, "usrid", [&](const char* text) { crash.setSessionValue(kCrashUserId, text); });
    WithText(pm, &m_kernelEntry, "mchid", [&](const char* text) { crash.setSessionValue(kCrashMachineId, text); });

    // Without "wer_handoff_enabled" neither the hand-off nor the crash count limit is touched.
    int32_t handoff = 0;
    if (pm->GetBool(&m_kernelEntry, "wer_handoff_enabled", &handoff)) {
        crash.setWerHandoff(handoff == 1);
        int32_t limit = 0;
        if (handoff != 0 && pm->GetInt(&m_kernelEntry, "wer_crash_count_max", &limit)) crash.setCrashCountLimit(limit);
    }
}
