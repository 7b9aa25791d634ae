// Logging of the tunnel code goes through the engine's log router.
#pragma once

#include "common/core/LogRouter.h"

#define TUNNEL_LOG(level, ...) ENGINE_LOG(level, __VA_ARGS__)
// With a short module tag as the source instead of the file.
#define TUNNEL_LOG_TAG(level, tag, ...) LogRouter::GetInstance()->Log((level), (tag), __LINE__, __VA_ARGS__)
