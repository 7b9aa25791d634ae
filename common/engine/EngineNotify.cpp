#include "common/engine/EngineNotify.h"

#include <windows.h>

#include <mutex>

#include "common/core/LogRouter.h"
#include "common/engine/EngineState.h"
#include "common/engine/ServerInfo.h"

bool EnginePostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    HWND window;
    {
        EngineState& e = EngineState::Instance();
        std::lock_guard<std::mutex> hold(e.Lock());
        window = static_cast<HWND>(e.Config().notifyWindow);
    }
    if (!window) return false;
    if (!PostMessageA(window, message, WPARAM(wParam), LPARAM(lParam))) {
        ENGINE_LOG(kLogError, "Failed to post message 0x%X to the notification window: error %lu", unsigned(message),
                   GetLastError());
        return false;
    }
    return true;
}

bool EnginePostWithInfo(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) {
    ServerMessageBox* copy = info ? info->Clone() : nullptr;
    if (EnginePostMessage(message, wParam, reinterpret_cast<intptr_t>(copy))) return true;
    delete copy;
    return false;
}
