// What the UI manager asks of the accelerator manager, and of the accelerator
// component behind it. The client implements both; the UI only forwards.
#pragma once

#include <string>
#include <vector>

namespace Ui {

class AccUIDataInterface {
public:
    virtual ~AccUIDataInterface() = default;

    // The manager shows its last error again.
    virtual void ReShowLastError() = 0;
    virtual void UserEnable() = 0;
    virtual void UserDisable() = 0;
    virtual void ExternalEnable(bool reEnable) = 0;
    virtual void ExternalDisable() = 0;
    virtual void ExternalShutdown() = 0;
    virtual void ReportStartUpError(int row) = 0;

    virtual void ApplySettings() = 0;
    virtual void ApplyBriskOptions() = 0;
    virtual void ApplyBriskEnabled() = 0;
    virtual int ClearBriskCache() = 0;
    virtual int SetEmailAcceleration(int mode) = 0;
    virtual bool IsEmailAccelerationOn() = 0;
    virtual bool ApplyEmailAcceleration() = 0;
    virtual int EnableDialOnDemand() = 0;
    virtual void ArmBriskNotice() = 0;
    virtual void DisarmBriskNotice() = 0;

    virtual void ShowHelp() = 0;
    virtual void ShowPopupBlockerHelp() = 0;
    virtual void ShowSpeedPage() = 0;
    virtual void ShowReferralPage() = 0;
    virtual void ShowPatPage() = 0;
    virtual void ShowLocalHelp(int topic) = 0;
    // 0 image help, 1 exclusion help, 2 pop-up blocker help, other: the main help.
    virtual void ShowHelpTopic(int topic) = 0;
    virtual void OpenUrl(const std::string& url) = 0;

    virtual bool IsNotBrandMatch() = 0;
    virtual bool IsBrandMatch() = 0;
    virtual bool IsFeatureAvailable() = 0;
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
