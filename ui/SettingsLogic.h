// What the settings pages decide, apart from their windows: the image-quality
// slider, the ";" lists of sites, and which controls the advanced page shows.
// Portable.
#pragma once

#include <string>
#include <vector>

namespace Ui {

// Slider positions of the image-quality track bar: 0 best ... 2 fastest.
int ImageQualityToSlider(int imageQuality);
// 5, 2 or 0 for the positions 0, 1 and 2.
int SliderToImageQuality(int position);

// The sites of a ";" list in order; empty pieces are skipped, so a list saved with
// ";" after every entry reads back as the same entries.
std::vector<std::string> SplitSites(const std::string& list);
// Every site followed by ";".
std::string JoinSites(const std::vector<std::string>& sites);

// The advanced page's starting state.
struct AdvancedPageInput {
    bool briskHidden = false;     // not offered, or an error was reported
    bool briskUserOff = false;
    bool emailOffered = false;    // servPopSmtpAccel
    bool emailRemoved = false;    // removedPopSmtpAccel
    bool isAdmin = false;
    bool vistaOrLater = false;
};

struct AdvancedPageLook {
    bool briskControls = true;    // 1213, 1113, 1102, 1002
    bool briskChecked = true;
    bool emailGroup = true;       // 1100, the frame around the e-mail controls
    bool emailButton = true;      // 1210
    bool emailText = true;        // 1219
    bool notAdminText = false;    // 1218
    bool emailInstalledTexts = false;  // 1210 and 1219 show the installed texts
};

AdvancedPageLook PlanAdvancedPage(const AdvancedPageInput& in);

}  // namespace Ui
