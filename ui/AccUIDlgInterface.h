// What the windows ask of the UI manager: their requests (menu commands,
// toolbar and tray clicks, the dialogs' buttons, the cross-thread messages of
// the tray window) as data, and the few questions they ask.
#pragma once

#include <string>
#include <vector>

#include "ui/AccUISettings.h"
#include "ui/Request.h"
#include "ui/WorkArea.h"

namespace Ui {

class AccUIDlgInterface {
public:
    virtual ~AccUIDlgInterface() = default;

    // The answer where the command has one, else 0.
    virtual int Handle(const Request& request) = 0;

    virtual bool IsToolbarShown() = 0;
    virtual bool IsSAAMode() = 0;
    virtual bool IsBrandMatch() = 0;
    virtual std::vector<std::string> GetExcludedSites() = 0;
    // The toolbar's position, kept by the UI manager; null without one.
    virtual ToolbarPosition* ToolbarPlacement() = 0;
    // The toolbar window's screen rectangle; false without a window.
    virtual bool GetToolbarRect(Box* rect) = 0;
};

// The about dialog's record: the engine's version numbers and the local session id.
struct AccUIAboutInfo {
    unsigned engineVersion[3] = {};
    char sessionId[128] = {};
};

}  // namespace Ui
