// What the windows ask of the UI manager (the operations the controls here call).
#pragma once

namespace Ui {

class AccUIDlgInterface {
public:
    virtual ~AccUIDlgInterface() = default;
    // A click on the status area or the status control.
    virtual void OnStatusClick() = 0;
    virtual bool IsBrandMatch() = 0;
};

// The about dialog's record: the engine's version numbers and the local session id.
struct AccUIAboutInfo {
    unsigned engineVersion[3] = {};
    char sessionId[128] = {};
};

}  // namespace Ui
