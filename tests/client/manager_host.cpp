// The accelerator manager over the real engine and Internet Explorer's real
// proxy settings, for the Linux-side check under Wine. One run:
//
//   manager_host SERVERPORT LOCALPORT WORKDIR [USER-EXCLUSION...]
//
// an external enable as after a successful AUTH toward 127.0.0.1:SERVERPORT;
// once the engine reports the log-in, WORKDIR\ready holds the port the engine
// bound; when WORKDIR\stop appears, an external shutdown, which ends the
// message loop. The engine's messages reach the manager through a hidden
// window as on the accelerator thread. Log lines go to stdout. Exit 0 when
// the loop ended after the shutdown, 3 when a step timed out.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ManagerStandIns.h"
#include "Shared/DataFolder.h"
#include "Shared/MessageWindow.h"
#include "client/accelerator/AcceleratorManager.h"
#include "client/accelerator/RealLinks.h"
#include "client/cache/BrowserCacheWriter.h"
#include "client/hooks/ClientLog.h"

namespace {

using namespace ManagerTest;

const UINT_PTR kPollTimer = 1;
const DWORD kDeadlineMs = 120000;

void PrintLine(const char* text, const char* argument) {
    std::printf("client: %s %s\n", text, argument ? argument : "");
    std::fflush(stdout);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class HostWindow : public MessageWindow {
public:
    HostWindow(const std::string& workdir) : m_workdir(workdir) {}
    AcceleratorManager* manager = nullptr;
    Accelerator* facade = nullptr;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        EngineEvent event;
        if (EngineEventOf(message, wParam, lParam, &event)) {
            manager->OnEngineEvent(event);
            return 1;
        }
        if (message == WM_TIMER && wParam == kPollTimer) Poll();
        return 0;
    }

    bool shutDown = false;

private:
    void Poll() {
        if (!m_ready && manager->Core().GetState() == AS_Authenticated) {
            const std::string port = std::to_string(facade->GetLocalPort());
            FILE* f = std::fopen((m_workdir + "\\ready.tmp").c_str(), "w");
            if (f) {
                std::fputs(port.c_str(), f);
                std::fclose(f);
                MoveFileA((m_workdir + "\\ready.tmp").c_str(), (m_workdir + "\\ready").c_str());
            }
            m_ready = true;
        }
        if (!shutDown && Exists(m_workdir + "\\stop")) {
            shutDown = true;
            manager->OnThreadRequest(ThreadRequest::Stop, 0);
        }
    }

    std::string m_workdir;
    bool m_ready = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: manager_host SERVERPORT LOCALPORT WORKDIR [USER-EXCLUSION...]\n");
        return 2;
    }
    SetClientLogSink(&PrintLine);
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);

    HostWindow window(argv[3]);
    if (!window.Create(GetModuleHandleA(nullptr), "ManagerHostWindow")) return 2;
    WinInetBrowserCacheWriterFactory factory;
    Accelerator facade(RealEngineCalls(), window.GetWindow(), &factory, GetDataFolder());
    Trace trace;
    RecordingUi ui(trace);
    RecordingComponent component(trace);
    RecordingMail mail(trace);
    BrowserProxySwitch proxy;

    AcceleratorParams params;  // the log-in's
    params.m_UserName = "alice";
    params.m_AuthToken = "s3cret";
    params.m_ProxyAddresses = {{"127.0.0.1", uint32_t(std::atoi(argv[1]))}};
    params.m_LocalAddress = "127.0.0.1";
    params.m_LocalPort = std::atoi(argv[2]);
    params.m_DatabaseSize = 1024;
    params.m_DatabaseFileName = "dwl-manager-host.db";
    params.m_ImageQuality = 5;
    params.m_ExclusionList = {"server.example"};
    for (int i = 4; i < argc; ++i) params.m_UserExclusionList.push_back(argv[i]);
    RecordInForce record(params);
    IncomingParams pending{params, true};
    AcceleratorManager manager({facade, ui, component, proxy, mail, RealSystemCalls()}, record, pending);
    window.manager = &manager;
    window.facade = &facade;

    manager.Core().Transition(AS_Disconnected, "startup sequence ");
    manager.OnThreadRequest(ThreadRequest::Enable, 0);
    SetTimer(window.GetWindow(), kPollTimer, 50, nullptr);
    const DWORD start = GetTickCount();
    MSG msg;
    int code = 3;
    for (;;) {
        if (GetTickCount() - start > kDeadlineMs) break;
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            code = window.shutDown ? 0 : 4;
            break;
        }
        if (got < 0) break;
        DispatchMessageA(&msg);
    }
    KillTimer(window.GetWindow(), kPollTimer);
    window.Destroy();
    std::printf("manager_host: exit %d in state %d\n", code, int(manager.Core().GetState()));
    WSACleanup();
    return code;
}
