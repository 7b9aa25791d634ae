// The exit codes of the process and the message box each one shows at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The process's exit codes.
enum ExitCode : uint32_t {
    kExitNormal = 0,
    kExitOtherInstance = 2,
    kExitNotLauncher = 11,
    kExitMappingFailed = 12,     // with the system's error
    kExitBadBlock = 13,          // block handle missing, or the block's size or magic wrong
    kExitConfiguration = 15,
    kExitComponents = 16,        // fewer than two components loaded
    kExitCrash = 17,
    kExitConversionDone = 18,
    kExitEmptyCommandLine = 21,
    kExitNoProperties = 22,
};

struct ExitCodeRow {
    uint32_t code;
    uint32_t show;         // 1: a box is shown for this code
    uint32_t captionId;    // string ids of the resource library (0: empty text)
    uint32_t textId;
    uint32_t flags;        // MessageBoxA flags (0x10: error icon)
};

const uint32_t kExitCodeRows = 23;
// Rows indexed by exit code; null for a code beyond the table.
const ExitCodeRow* GetExitCodeRow(uint32_t code);

// text + "\r\n\r\nError Code: %.2d" with the row's code, then "-%d" with extra when not 0.
std::string FormatExitCodeText(const std::string& text, uint32_t code, uint32_t extra);

// The exit box of a row: nothing when the row shows none (or is beyond the table);
// caption and text come from the resource library (empty without one), the box has
// no owner and the row's flags plus MB_TOPMOST.
void ShowExitCodeBox(HMODULE resources, uint32_t row, uint32_t extra);
