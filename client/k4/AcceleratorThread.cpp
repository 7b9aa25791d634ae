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
}  // namespace

AcceleratorThread::AcceleratorThread(HINSTANCE instance, HMODULE resources, CK4Component* component,
                                     AcceleratorDataCallback* callback)
    : m_callback(callback),
      m_instance(instance),
      m_resourceModule(resources),
      m_startEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_component(component) {}

AcceleratorThread::~AcceleratorThread() {
    // The thread uses the members below: it must have ended (the owner joins it).
    Join(kStartTimeoutMs);
    if (m_startEvent) CloseHandle(m_startEvent);
}

bool AcceleratorThread::StartWithParams(const AcceleratorParams& params) {
    {
        Win32MutexLock hold(m_paramsLock);
        m_currentRecord = params;
    }
    if (!m_startEvent || !Start()) return false;
    return WaitForSingleObject(m_startEvent, kStartTimeoutMs) == WAIT_OBJECT_0;
}

uint32_t AcceleratorThread::Process(void*) {
    CoInitialize(nullptr);
    if (IsSolvaneMode()) {
        K4LogLine("accel client started in solvane mode...");
    } else {
        K4LogLine("accel client started in non-solvane mode...");
    }
    {
        std::unique_ptr<AcceleratorSession> session(new AcceleratorSession(
            m_instance, m_resourceModule, m_currentRecord, m_pendingRecord, m_paramsLock, m_component));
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
            Win32MutexLock hold(m_paramsLock);
            m_session = session.get();
            m_trayWindow = session->GetTrayWindow();
        }
        SetEvent(m_startEvent);
        // A modal warning must not hold up the component's start.
        WarnOldBrowser();
        if (!IsSolvaneMode() && m_callback) {
            const uint32_t* version = session->GetEngineVersion();
            m_callback->OnVersion(version[0], version[1], version[2]);
            m_callback.reset();
        }

        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (session->PreTranslateMessage(&msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The manager's last settings go into the kept record here, on this
        // thread, before the manager goes; the component saves it after the join.
        Win32MutexLock hold(m_paramsLock);
        session->SyncParams();
        m_session = nullptr;
        m_trayWindow = nullptr;
    }
    CoUninitialize();
    return 0;
}

void AcceleratorThread::WarnOldBrowser() {
    bool brand;
    int32_t count, show;
    {
        Win32MutexLock hold(m_paramsLock);
        brand = m_currentRecord.m_BrandMatch != 0;
        count = m_currentRecord.m_IEWarningCount;
        show = m_currentRecord.m_ShowIEWarning;
    }
    if (!brand || !K4Utils::IsOldIEVersion()) return;
    if (count < kPlainIEWarnings) {
        Ui::ShowUserMessage(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE, GetActiveWindow());
        Win32MutexLock hold(m_paramsLock);
        m_currentRecord.m_IEWarningCount = count + 1;
    } else if (show) {
        Ui::CUserMsgDlgEx dialog(IDS_MSG_OLD_IE, IDS_MESSAGE_TITLE);
        dialog.DoModal(GetDesktopWindow());
        Win32MutexLock hold(m_paramsLock);
        m_currentRecord.m_ShowIEWarning = dialog.GetCheck() == BST_CHECKED ? 0 : 1;
    }
}

HWND AcceleratorThread::GetTrayWindow() {
    Win32MutexLock hold(m_paramsLock);
    return m_trayWindow;
}

void AcceleratorThread::SetLocalSessionId(const std::string& id) {
    Win32MutexLock hold(m_paramsLock);
    if (m_session) m_session->SetLocalSessionId(id);
}

bool AcceleratorThread::HasManager() {
    Win32MutexLock hold(m_paramsLock);
    return m_session != nullptr;
}

StatisticsSource* AcceleratorThread::NewStatisticsSource(const StatisticsComponentCalls& calls) {
    Win32MutexLock hold(m_paramsLock);
    if (!m_session) return nullptr;
    return new ManagerStatisticsSource(m_session->GetManager(), &m_currentRecord, &m_paramsLock, calls);
}

bool AcceleratorThread::PostToTray(UINT message, WPARAM wParam, LPARAM lParam) {
    HWND tray = GetTrayWindow();
    return tray && Ui::TrayWindow::Post(tray, message, wParam, lParam);
}


void AcceleratorThread::Enable(const AcceleratorParams& params) {
    {
        Win32MutexLock hold(m_paramsLock);
        m_pendingRecord = params;
        m_currentRecord = params;
        if (m_session) m_session->UpdateProxyExclusions();
    }
    PostToTray(Ui::kTrayExternalEnable, 0, 0);
}

void AcceleratorThread::ReEnable() {
    {
        Win32MutexLock hold(m_paramsLock);
        m_pendingRecord = m_currentRecord;
    }
    PostToTray(Ui::kTrayExternalEnable, 0, 1);
}

LRESULT AcceleratorThread::Disable(HWND tray) {
    return tray ? Ui::TrayWindow::Send(tray, Ui::kTrayExternalDisable, 0, 0) : 0;
}

// Without a tray window (a start that never got that far) the loop is ended directly.
void AcceleratorThread::Stop() {
    if (!PostToTray(Ui::kTrayExternalShutdown, 0, 0) && GetThreadId()) PostThreadMessageA(GetThreadId(), WM_QUIT, 0, 0);
}

void AcceleratorThread::SetStartUpError(HWND tray, const K4Error& error) {
    if (tray) Ui::TrayWindow::Send(tray, Ui::kTrayStartupError, WPARAM(error.GetRow()), 0);
}

std::string AcceleratorThread::GetUserExclusionText() {
    Win32MutexLock hold(m_paramsLock);
    std::string text;
    K4Utils::JoinList(text, m_currentRecord.m_UserExclusionList, ";");
    return text;
}

AcceleratorParams AcceleratorThread::GetCurrentParams() {
    Win32MutexLock hold(m_paramsLock);
    return m_currentRecord;
}
