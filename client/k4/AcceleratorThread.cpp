#include "client/k4/AcceleratorThread.h"

#include <objbase.h>

#include <cstdio>

#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/hooks/ClientLog.h"
#include "client/k4/AcceleratorSession.h"
#include "client/k4/AcceleratorWindow.h"
#include "client/k4/IspClientIpcClient.h"
#include "client/stats/ManagerStatisticsSource.h"
#include "client/utils/K4Lists.h"
#include "client/utils/K4Utils.h"
#include "resources/appres_ids.h"
#include "ui/MessageDialogs.h"

namespace {

// The plain warning is shown on this many runs, then the one with a check box.
const int32_t kPlainIEWarnings = 2;

}  // namespace

AcceleratorThread::AcceleratorThread(HINSTANCE instance, HMODULE resources, CK4Component* component,
                                     AcceleratorDataCallback* callback)
    : m_callback(callback),
      m_handover(&AcceleratorWindow::Ask),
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
        ClientLog("accel client started in solvane mode...");
    } else {
        ClientLog("accel client started in non-solvane mode...");
    }
    {
        std::unique_ptr<AcceleratorSession> session(new AcceleratorSession(
            m_instance, m_resourceModule, m_handover.Current(), m_handover.Pending(), m_component));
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
                ClientLog(line);
            }
        } else {
            session->Start();
        }
        {
            std::lock_guard<std::mutex> hold(m_sessionLock);
            m_session = session.get();
        }
        bool stopUnheard = m_handover.Attach(session->GetAcceleratorWindow());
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
        // The manager's last settings go into the record in force and are
        // published here, on this thread, before the manager goes; then the
        // record is the component's, which saves it after the join.
        session->SyncParams();
        m_handover.Detach();
        std::lock_guard<std::mutex> hold(m_sessionLock);
        m_session = nullptr;
    }
    CoUninitialize();
    return 0;
}

void AcceleratorThread::WarnOldBrowser() {
    // On the accelerator thread: the record in force is this thread's own.
    RecordInForce& record = m_handover.Current();
    const bool brand = record->m_BrandMatch != 0;
    const int32_t count = record->m_IEWarningCount;
    const int32_t show = record->m_ShowIEWarning;
    if (!brand || !K4Utils::IsOldIEVersion()) return;
    if (count < kPlainIEWarnings) {
        Ui::ShowUserMessage(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE, GetActiveWindow());
        // The user dismissed it: a later log-in's record, read before, must not
        // bring the old count back, or the warning would never stop.
        RecordInForce::Choice(record)->m_IEWarningCount = count + 1;
    } else if (show) {
        Ui::CUserMsgDlgEx dialog(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE);
        dialog.DoModal(GetDesktopWindow());
        // The user's tick in the dialog.
        RecordInForce::Choice(record)->m_ShowIEWarning = dialog.GetCheck() == BST_CHECKED ? 0 : 1;
    }
}

void AcceleratorThread::SetLocalSessionId(const std::string& id) {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    if (m_session) m_session->SetLocalSessionId(id);
}

bool AcceleratorThread::HasManager() {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_session != nullptr;
}

StatisticsSource* AcceleratorThread::NewStatisticsSource(const StatisticsComponentCalls& calls) {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    if (!m_session) return nullptr;
    return new ManagerStatisticsSource(m_session->GetManager(), &m_handover.Published(), calls);
}

AskThread AcceleratorThread::AskCall() { return &AcceleratorWindow::Ask; }

void AcceleratorThread::Stop() {
    m_handover.Stop();
    // A thread that made no window would never hear it: its loop ends directly.
    if (m_handover.WaitAttached(0) && !m_handover.Window() && GetThreadId())
        PostThreadMessageA(GetThreadId(), WM_QUIT, 0, 0);
}
