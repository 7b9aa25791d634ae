// Logging of the mail proxies and streams goes through the engine's log router.
#pragma once

#include "common/core/LogRouter.h"

#define MAIL_LOG(level, ...) ENGINE_LOG(level, __VA_ARGS__)
