#include "client/k4/AcceleratorThread.h"

#include <objbase.h>

#include <cstdio>

#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/k4/AcceleratorSession.h"
#include "client/k4/IspClientIpcClient.h"
#include "client/stats/ManagerStatisticsSource.h"
#include "client/utils/K4Lists.h"
#include "client/utils/K4Utils.h"
#include "resources/appres_ids.h"
#include "ui/MessageDialogs.h"
#include "ui/TrayIcon.h"
#include "ui/TrayMail.h"

namespace {

// The plain warning is shown on this many runs, then the one with a check box.
const int32_t kPlainIEWarnings = 2;

UINT TrayMessage(TrayRequest request) {
    switch (request) {
    case TrayRequest::Enable: return Ui::kTrayExternalEnable;
    case TrayRequest::Shutdown: return Ui::kTrayExternalShutdown;
    case TrayRequest::StartUpError: return Ui::kTrayStartupError;
    case TrayRequest::Disable: return Ui::kTrayExternalDisable;
    }
    return 0;
}

bool PostToTray(void* tray, TrayRequest request, uintptr_t wParam, intptr_t lParam) {
    return tray && Ui::TrayWindow::Post(HWND(tray), TrayMessage(request), WPARAM(wParam), LPARAM(lParam));
}

intptr_t SendToTray(void* tray, TrayRequest request, uintptr_t wParam, intptr_t lParam) {
    return tray ? Ui::TrayWindow::Send(HWND(tray), TrayMessage(request), WPARAM(wParam), LPARAM(lParam)) : 0;
}

const TrayCalls kTrayCalls = {&PostToTray, &SendToTray};

}  // namespace

AcceleratorThread::AcceleratorThread(HINSTANCE instance, HMODULE resources, CK4Component* component,
                                     AcceleratorDataCallback* callback)
    : m_callback(callback),
      m_handover(kTrayCalls),
      m_instance(instance),
      m_resourceModule(resources),
      m_component(component) {}

AcceleratorThread::~AcceleratorThread() {
    // The thread uses the members below: it must have ended (the owner joins it).
    Join(kStartTimeoutMs);
}

bool AcceleratorThread::StartWithParams(const AcceleratorParams& params) {
    m_handover.Keep(params);
    return Start() && m_handover.WaitAttached(kStartTimeoutMs);
}

uint32_t AcceleratorThread::Process(void*) {
    CoInitialize(nullptr);
    if (IsSolvaneMode()) {
        K4LogLine("accel client started in solvane mode...");
    } else {
        K4LogLine("accel client started in non-solvane mode...");
    }
    {
        std::unique_ptr<AcceleratorSession> session(new AcceleratorSession(m_instance, m_resourceModule,
                                                                           m_handover.Current(), m_handover.Pending(),
                                                                           m_handover.Lock(), m_component));
        if (IsSolvaneMode()) {
            // The executive's IPC listener posts the dialer's commands to this window.
            if (SolvaneWindowHandleCallback callback = GetSolvaneWindowHandleCallback())
                callback(session->GetAcceleratorWindow());
            session->Start();
            uint32_t r = IspClientIpcClient::Instance()->Initialize(m_resourceModule);
            if (int32_t(r) < 0) {
                char line[96];
                std::snprintf(line, sizeof line,
                              "AcceleratorThread::Process() IspClientIpcClient.Initialize() failed with error: %x",
                              unsigned(r));
                K4LogLine(line);
            }
        } else {
            session->Start();
        }
        {
            ParamsHold hold(m_handover.Lock());
            m_session = session.get();
        }
        AcceleratorSession* live = session.get();
        bool stopUnheard = m_handover.Attach(session->GetTrayWindow(), [live] { live->UpdateProxyExclusions(); });
        // A modal warning must not hold up the component's start.
        WarnOldBrowser();
        if (!IsSolvaneMode() && m_callback) {
            const uint32_t* version = session->GetEngineVersion();
            m_callback->OnVersion(version[0], version[1], version[2]);
            m_callback.reset();
        }

        MSG msg;
        while (!stopUnheard && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (session->PreTranslateMessage(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The manager's last settings go into the kept record here, on this
        // thread, before the manager goes; the component saves it after the join.
        m_handover.Detach();
        ParamsHold hold(m_handover.Lock());
        session->SyncParams();
        m_session = nullptr;
    }
    CoUninitialize();
    return 0;
}

void AcceleratorThread::WarnOldBrowser() {
    bool brand;
    int32_t count, show;
    {
        ParamsHold hold(m_handover.Lock());
        brand = m_handover.Current().m_BrandMatch != 0;
        count = m_handover.Current().m_IEWarningCount;
        show = m_handover.Current().m_ShowIEWarning;
    }
    if (!brand || !K4Utils::IsOldIEVersion()) return;
    if (count < kPlainIEWarnings) {
        Ui::ShowUserMessage(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE, GetActiveWindow());
        ParamsHold hold(m_handover.Lock());
        m_handover.Current().m_IEWarningCount = count + 1;
    } else if (show) {
        Ui::CUserMsgDlgEx dialog(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE);
        dialog.DoModal(GetDesktopWindow());
        ParamsHold hold(m_handover.Lock());
        m_handover.Current().m_ShowIEWarning = dialog.GetCheck() == BST_CHECKED ? 0 : 1;
    }
}

void AcceleratorThread::SetLocalSessionId(const std::string& id) {
    ParamsHold hold(m_handover.Lock());
    if (m_session) m_session->SetLocalSessionId(id);
}

bool AcceleratorThread::HasManager() {
    ParamsHold hold(m_handover.Lock());
    return m_session != nullptr;
}

StatisticsSource* AcceleratorThread::NewStatisticsSource(const StatisticsComponentCalls& calls) {
    ParamsHold hold(m_handover.Lock());
    if (!m_session) return nullptr;
    return new ManagerStatisticsSource(m_session->GetManager(), &m_handover.Current(), &m_handover.Lock(), calls);
}

const TrayCalls& AcceleratorThread::TrayWindowCalls() { return kTrayCalls; }

void AcceleratorThread::Stop() {
    m_handover.Stop();
    // A thread that made no tray window would never hear it: its loop ends directly.
    if (m_handover.WaitAttached(0) && !m_handover.Tray() && GetThreadId())
        PostThreadMessageA(GetThreadId(), WM_QUIT, 0, 0);
}
