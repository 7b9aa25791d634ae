// What the UI manager asks of the accelerator manager, and of the accelerator
// component behind it. The client implements both; the UI only forwards.
#pragma once

#include <string>
#include <vector>

#include "ui/Request.h"

namespace Ui {

class AccUIDataInterface {
public:
    virtual ~AccUIDataInterface() = default;

    // A request of the user or of the accelerator thread; the manager's answer where
    // the command has one, else 0.
    virtual int Handle(const Request& request) = 0;

    virtual bool IsBrandMatch() = 0;
    virtual bool IsFeatureAvailable() = 0;
    // The "serverallowmintb" value: the user may close the toolbar.
    virtual bool IsMinToolbarAllowed() = 0;
    virtual bool IsDnsReachable() = 0;
    virtual int GetUiQuality() = 0;
    virtual int GetState() = 0;
    // The user's and the server's excluded sites.
    virtual std::vector<std::string> GetExclusionList() = 0;
};

// The accelerator component as the UI manager sees it.
class AccUIComponent {
public:
    virtual ~AccUIComponent() = default;
    virtual bool IsSAAMode() = 0;
    virtual bool IsConnectionValid() = 0;
};

}  // namespace Ui
