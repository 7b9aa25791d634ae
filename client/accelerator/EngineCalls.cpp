/*
 * Gathers the engine's functions and a thread-message post into one constant table, built on the
 * first call and shared by every later one.
 */
#include "client/accelerator/EngineCalls.h"

#include <windows.h>

#include "common/engine/DWLCore.h"

namespace {

uint32_t PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return PostThreadMessageA(threadId, message, WPARAM(wParam), LPARAM(lParam)) ? 1 : 0;
}

}  // namespace

const EngineCalls& RealEngineCalls() {
    // Entries fill EngineCalls by position, so their order must stay the struct's. Two of the same
    // signature, such as DWLCore_SetUserName and DWLCore_SetPassword, could be swapped without a
    // compile error, and each value would then go to the wrong setter.
    static const EngineCalls calls = {
        DWLCore_Initialize,          DWLCore_Shutdown,         DWLCore_StartHTTPThread,
        DWLCore_StartHTTPThreadAndConnect, DWLCore_StopHTTPThread, DWLCore_GetHTTPThreadId,
        DWLCore_GetVersion,          DWLCore_GetLocalPort,     DWLCore_SetUserName,
        DWLCore_SetPassword,         DWLCore_SetServerHost,    DWLCore_SetServerPort,
        DWLCore_SetImageQuality,     DWLCore_GetImageQuality,  DWLCore_SetEmailAcceleration,
        DWLCore_SetRequestSetting,   DWLCore_SetBriskEnabled,  DWLCore_SetBriskOptions,
        DWLCore_SetV5Settings,       DWLCore_SetSolvaneParameters, DWLCore_BeginOfflineMode,
        DWLCore_EndOfflineMode,      DWLCore_SetCacheUserName, DWLCore_IsBriskActive,
        DWLCore_ClearBriskCache,     DWLCore_GetStatistics,    DWLCore_GetAndClearStatisticsChanged,
        PostToThread,
    };
    return calls;
}
