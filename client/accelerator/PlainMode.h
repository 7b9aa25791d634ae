// The manager's plain mode (see PlainMode.cpp).
#pragma once

#include <memory>

#include "client/accelerator/ManagerCore.h"

std::unique_ptr<ManagerMode> MakePlainMode(ManagerCore& core);
