/*
 * Maps an exit code to the message box shown for it. ShowExitCodeBox finds the row, loads its two
 * strings from the resource library, lets FormatExitCodeText add the numbers and shows the box.
 * The table is constant and nothing else is kept between calls.
 */
#include "framework/ExitCodes.h"

#include <cstdio>

#include "resources/appres_ids.h"

namespace {

// GetExitCodeRow uses the code as the index, so each row must stand at the position of its own
// code, and a new code needs kExitCodeRows raised with it. Rows with show 1 and ids 0 give a box
// with an empty caption and just the error number.
const ExitCodeRow kRows[kExitCodeRows] = {
    {0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0},
    {2, 1, IDS_EXIT_INSTANCE_CAPTION, IDS_EXIT_INSTANCE_TEXT, 0x10},
    {3, 1, 0, 0, 0},
    {4, 1, 0, 0, 0},
    {5, 1, 0, 0, 0},
    {6, 1, 0, 0, 0},
    {7, 1, 0, 0, 0},
    {8, 1, 0, 0, 0},
    {9, 1, 0, 0, 0},
    {10, 0, 0, 0, 0},
    {11, 0, 0, 0, 0},
    {12, 1, IDS_EXIT_MAPPING_CAPTION, IDS_EXIT_MAPPING_TEXT, 0x10},
    {13, 1, IDS_EXIT_BLOCK_CAPTION, IDS_EXIT_BLOCK_TEXT, 0x10},
    {14, 1, IDS_EXIT_14_CAPTION, IDS_EXIT_14_TEXT, 0x10},
    {15, 1, IDS_EXIT_CONFIG_CAPTION, IDS_EXIT_CONFIG_TEXT, 0x10},
    {16, 1, IDS_EXIT_COMPONENTS_CAPTION, IDS_EXIT_COMPONENTS_TEXT, 0x10},
    {17, 1, IDS_EXIT_CRASH_CAPTION, IDS_EXIT_CRASH_TEXT, 0x10},
    {18, 0, 0, 0, 0},
    {19, 0, 0, 0, 0},
    {20, 1, 0, 0, 0},
    {21, 0, 0, 0, 0},
    {22, 1, IDS_EXIT_PROPERTIES_CAPTION, IDS_EXIT_PROPERTIES_TEXT, 0x10},
};

std::string LoadText(HMODULE resources, uint32_t id) {
    char text[261] = {};
    if (resources && id) LoadStringA(resources, id, text, sizeof text);
    return text;
}

}  // namespace

const ExitCodeRow* GetExitCodeRow(uint32_t code) { return code < kExitCodeRows ? &kRows[code] : nullptr; }

// Code 2 gives "Error Code: 02"; code 12 with extra 5 gives "Error Code: 12-5".
std::string FormatExitCodeText(const std::string& text, uint32_t code, uint32_t extra) {
    char tail[64];
    snprintf(tail, sizeof tail, "\r\n\r\nError Code: %.2d", int(code));
    std::string result = text + tail;
    if (extra != 0) {
        snprintf(tail, sizeof tail, "-%d", int(extra));
        result += tail;
    }
    return result;
}

void ShowExitCodeBox(HMODULE resources, uint32_t row, uint32_t extra) {
    const ExitCodeRow* r = GetExitCodeRow(row);
    if (!r || !r->show) return;
    std::string caption = LoadText(resources, r->captionId);
    std::string text = FormatExitCodeText(LoadText(resources, r->textId), r->code, extra);
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), r->flags | MB_TOPMOST);
}
