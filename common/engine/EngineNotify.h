// Posting the engine's messages to the client's notification window. Posted,
// never sent: the engine never waits for the client.
#pragma once

#include <cstdint>

class ServerMessageBox;

// False when there is no window or the post failed.
bool EnginePostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts with a copy of info the receiver owns (DWLCore_ReleaseServerInfo); the
// copy is freed here when the post fails. A null info posts lParam 0.
bool EnginePostWithInfo(uint32_t message, uintptr_t wParam, const ServerMessageBox* info);
// Frees a copy that EnginePostWithInfo handed out; anything else (a value another
// process put in a message to the client's window) is left alone. False then.
bool EngineReleaseInfoCopy(ServerMessageBox* copy);
