// Logging of the tunnel code goes through the engine's log router.
#pragma once

#include "common/core/LogRouter.h"

#define TUNNEL_LOG(level, ...) ENGINE_LOG(level, __VA_ARGS__)
#define TUNNEL_LOG_TAG(level, tag, ...) ENGINE_LOG_TAG(level, tag, __VA_ARGS__)
