// What the engine's tunnel handler and HTTP thread ask of prefetching, answered
// by the prefetch manager and the client cache. The engine uses it once a
// configuration names a client cache folder.
#pragma once

#include "common/engine/PrefetchHooks.h"

PrefetchHooks* GetPrefetchEngineHooks();
