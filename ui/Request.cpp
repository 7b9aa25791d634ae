/*
 * Picks the help page by topic number; negative and unknown topics get Page::HelpTopic.
 */
#include "ui/Request.h"

namespace Ui {

Page HelpTopicPage(int topic) {
    switch (topic) {
        case 0: return Page::ImageHelp;
        case 1: return Page::ExclusionHelp;
        case 2: return Page::PopupBlockerTopic;
        default: return Page::HelpTopic;
    }
}

}  // namespace Ui
