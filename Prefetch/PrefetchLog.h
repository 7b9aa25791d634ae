// Log calls of the client cache and the prefetch manager go to the engine's log router,
// each with the source tag of its file.
#pragma once

#include "common/core/LogRouter.h"
#include "common/http/HttpLog.h"

#define PREFETCH_LOG(level, source, ...) ENGINE_LOG_TAG(level, source, __VA_ARGS__)
