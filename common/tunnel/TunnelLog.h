// Logging of the tunnel code goes through the engine's log router.
#pragma once

#if __has_include("common/core/LogRouter.h")
#include "common/core/LogRouter.h"
#define TUNNEL_LOG(level, ...) ENGINE_LOG(level, __VA_ARGS__)
#define TUNNEL_LOG_TAG(level, tag, ...) LogRouter::GetInstance()->Log((level), (tag), __LINE__, __VA_ARGS__)
#else
#define TUNNEL_LOG(level, ...) ((void)0)
#define TUNNEL_LOG_TAG(level, tag, ...) ((void)0)
#endif
