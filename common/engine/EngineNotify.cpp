/*
 * Posts the engine's messages to the client's window and tracks the server information copies that
 * travel in lParam. A copy is cloned, listed in g_copies and posted; releasing it deletes the
 * pointer only if it is still listed, so an unknown value is never dereferenced.
 */
#include "common/engine/EngineNotify.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "common/core/LogRouter.h"
#include "common/engine/EngineState.h"
#include "common/engine/ServerInfo.h"

bool EnginePostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    HWND window;
    {
        // Callers must not hold the engine lock, which is not recursive.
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

namespace {

// The copies in flight: the receiving window frees only what is listed here.
std::mutex g_copiesLock;
std::set<ServerMessageBox*> g_copies;

}  // namespace

bool EnginePostWithInfo(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) {
    ServerMessageBox* copy = info ? info->Clone() : nullptr;
    if (copy) {
        // Listed before the post, since the window's thread may release the copy before
        // PostMessageA returns.
        std::lock_guard<std::mutex> hold(g_copiesLock);
        g_copies.insert(copy);
    }
    if (EnginePostMessage(message, wParam, reinterpret_cast<intptr_t>(copy))) return true;
    EngineReleaseInfoCopy(copy);
    return false;
}

bool EngineReleaseInfoCopy(ServerMessageBox* copy) {
    {
        std::lock_guard<std::mutex> hold(g_copiesLock);
        if (!copy || g_copies.erase(copy) == 0) return false;
    }
    delete copy;
    return true;
}
