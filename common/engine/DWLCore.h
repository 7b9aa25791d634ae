// The engine's call interface. The accelerator client fills a DWLCoreConfig,
// hands it to DWLCore_Initialize, adjusts single settings with the setters,
// starts and stops the engine's HTTP thread and reads statistics. Every call
// answers 1 when done and 0 when refused; a refused setter changes nothing.
// Calls come from the client's thread; the engine guards its copy of the
// configuration with one lock and the HTTP thread works on a snapshot of it
// taken once per pass of its loop.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreConfig.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/DWLCoreStatistics.h"

class ServerMessageBox;

uint32_t DWLCore_Initialize(const DWLCoreConfig* config);
uint32_t DWLCore_Shutdown();
uint32_t DWLCore_StartHTTPThread();
uint32_t DWLCore_StartHTTPThreadAndConnect();
uint32_t DWLCore_StopHTTPThread();
uint32_t DWLCore_GetHTTPThreadId(uint32_t* threadId);
uint32_t DWLCore_GetVersion(uint32_t version[3]);
// The local HTTP port the engine listens on (or will try first at its next start).
uint32_t DWLCore_GetLocalPort(uint32_t* port);

uint32_t DWLCore_SetUserName(const char* userName);
uint32_t DWLCore_SetPassword(const char* password);
uint32_t DWLCore_SetServerHost(const char* host);
uint32_t DWLCore_SetServerPort(int32_t port);
uint32_t DWLCore_SetImageQuality(uint32_t quality);
uint32_t DWLCore_GetImageQuality(uint32_t* quality);
uint32_t DWLCore_SetEmailAcceleration(uint32_t enabled);
uint32_t DWLCore_SetRequestSetting(int32_t row, const void* value);
uint32_t DWLCore_SetBriskEnabled(uint32_t enabled);
uint32_t DWLCore_SetBriskOptions(const BriskOptions* options);
uint32_t DWLCore_SetV5Settings(uint32_t first, uint32_t second);
uint32_t DWLCore_SetSolvaneParameters(const SolvaneParameters* parameters);
uint32_t DWLCore_BeginOfflineMode();
uint32_t DWLCore_EndOfflineMode();
uint32_t DWLCore_SetCacheUserName(const char* userName);
// The prefetch manager's Brisk flag (0 and a refusal before DWLCore_Initialize); and
// every file of the client cache deleted, the server told with the next V5 settings.
uint32_t DWLCore_IsBriskActive(uint8_t* active);
uint32_t DWLCore_ClearBriskCache();
uint32_t DWLCore_GetStatistics(DWLCoreStatistics* record);
uint32_t DWLCore_GetAndClearStatisticsChanged(uint32_t* changed);
// The server's locks on the video and audio levels from its last V5 settings
// acknowledgement, kept for the whole process (both 0 until one arrived).
uint32_t DWLCore_GetV5AckFlags(uint8_t* videoLocked, uint8_t* audioLocked);

// The server information that comes with 0x4C0, 0x4C1, 0x4C4, 0x4C6, 0x4C7,
// 0x4C9 and 0x4CB is a copy made for that one message; the window that
// receives it releases it with this call (null, and anything the engine did not
// hand out, is ignored).
void DWLCore_ReleaseServerInfo(ServerMessageBox* info);

// Entries the tunnel handler uses.
uint32_t DWLCore_SetConnectRequested(bool requested);
uint32_t DWLCore_SetV5SettingsPending(bool pending);
void DWLCore_RequestStop();
void DWLCore_PublishSettings();
