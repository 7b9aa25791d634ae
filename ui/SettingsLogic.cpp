/*
 * Works out the settings pages' values and looks from plain arguments, keeping no state: slider
 * positions, site lists and the advanced page's controls.
 */
#include "ui/SettingsLogic.h"

namespace Ui {

namespace {
constexpr int kQualityOfPosition[3] = {5, 2, 0};
}

int ImageQualityToSlider(int imageQuality) {
    // Qualities 5 and 4 give position 0, 3 and 2 give 1, 1 and 0 give 2. The way back yields 5, 2
    // or 0, so a 3 returns as 2.
    int position = 2 - imageQuality / 2;
    return position < 0 ? 0 : position > 2 ? 2 : position;
}

int SliderToImageQuality(int position) {
    return position >= 0 && position <= 2 ? kQualityOfPosition[position] : kQualityOfPosition[1];
}

std::vector<std::string> SplitSites(const std::string& list) {
    std::vector<std::string> sites;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) sites.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return sites;
}

std::string JoinSites(const std::vector<std::string>& sites) {
    std::string list;
    for (const std::string& site : sites) list += site + ";";
    return list;
}

AdvancedPageLook PlanAdvancedPage(const AdvancedPageInput& in) {
    AdvancedPageLook look;
    if (in.briskHidden)
        look.briskControls = false;
    else if (in.briskUserOff)
        look.briskChecked = false;
    // Administrator rights matter only once e-mail acceleration was removed: others then get the
    // notice in place of the button and text.
    if (!in.emailRemoved) {
        look.emailInstalledTexts = true;
    } else if (!in.isAdmin) {
        look.emailButton = false;
        look.emailText = false;
        look.notAdminText = true;
    }
    // Where nothing of e-mail acceleration can show, its frame goes as well.
    if (in.vistaOrLater || !in.emailOffered) {
        look.emailGroup = false;
        look.emailButton = false;
        look.emailText = false;
        look.notAdminText = false;
    }
    return look;
}

}  // namespace Ui
