// The help and web pages: which address each page opens, and what happens
// without a record, with an empty address or when the launcher refuses.
#include <gtest/gtest.h>

#include "ManagerStandIns.h"
#include "client/accelerator/HelpPages.h"

using namespace ManagerTest;
using Ui::Page;

namespace {

struct Pages {
    Trace trace, log;
    ScriptedMachine& machine = ScriptedMachine::Reset(&trace);
    bool haveRecord = true;
    AcceleratorParams params;
    HelpPages pages{ScriptedMachine::Calls(),
                    [this](std::string AcceleratorParams::*field, std::string* address) {
                        if (haveRecord) *address = params.*field;
                        return haveRecord;
                    },
                    [this](const std::string& line) { log.push_back(line); }};
};

const char kEmpty[] = "Failed to lauch help page because URL is empty.";
const char kRefused[] = "Error while trying launch IE with help URL";

}  // namespace

TEST(HelpPages, EachPageOpensItsOwnAddress) {
    Pages p;
    p.params.m_HelpUrl = "http://help/";
    p.params.m_PbHlpUrl = "http://popups/";
    p.params.m_SpdUrl = "http://speed/";
    p.params.m_RfrdUrl = "http://referral/";
    p.params.m_PatUrl = "http://pat/";
    p.params.m_PsHlpUrl = "http://ps/";
    p.params.m_HlpImgUrl = "http://images/";
    p.params.m_HlpExclUrl = "http://exclusions/";
    const std::pair<Page, std::string> cases[] = {
        {Page::Help, "http://help/"},        {Page::PopupBlockerHelp, "http://popups/"},
        {Page::Speed, "http://speed/"},      {Page::Referral, "http://referral/"},
        {Page::Pat, "http://pat/"},          {Page::PsHelp, "http://ps/"},
        {Page::ImageHelp, "http://images/"}, {Page::ExclusionHelp, "http://exclusions/"},
        {Page::PopupBlockerTopic, "http://popups/"}, {Page::HelpTopic, "http://help/"},
        {Page::LocalHelp, "file://C:\\prog\\help3589.htm"},
    };
    for (const auto& c : cases) {
        p.trace.clear();
        p.pages.Show(c.first);
        EXPECT_EQ(p.trace, Trace{"launch(" + c.second + ")"}) << c.second;
    }
    EXPECT_TRUE(p.log.empty());
}

TEST(HelpPages, EmptyAddressesMissingRecordsAndRefusals) {
    struct Case {
        const char* what;
        Page page;
        bool record, launches;
        Trace calls, log;
    } cases[] = {
        // The menu's help and pop-up blocker help say so when they have no address, and open nothing.
        {"help without a record", Page::Help, false, true, {}, {kEmpty}},
        {"help with an empty address", Page::Help, true, true, {}, {kEmpty}},
        {"pop-up blocker help, empty", Page::PopupBlockerHelp, true, true, {}, {kEmpty}},
        // The others open nothing without a record, and hand an empty address to the launcher.
        {"topic without a record", Page::HelpTopic, false, true, {}, {}},
        {"web page without a record", Page::Speed, false, true, {}, {}},
        {"topic refused", Page::ImageHelp, true, false, {"launch()"}, {kRefused}},
        {"web page refused: no line", Page::Referral, true, false, {"launch()"}, {}},
    };
    for (const Case& c : cases) {
        Pages p;
        p.haveRecord = c.record;
        p.machine.launches = c.launches;
        p.pages.Show(c.page);
        EXPECT_EQ(p.trace, c.calls) << c.what;
        EXPECT_EQ(p.log, c.log) << c.what;
    }
    Pages p;
    p.machine.folder.clear();  // the program's folder unknown: no local help
    p.pages.Show(Page::LocalHelp);
    EXPECT_TRUE(p.trace.empty());
    p.machine.launches = false;
    p.pages.Open("http://excluded-help/");  // the exclusion dialog's help address
    EXPECT_EQ(p.trace, Trace{"launch(http://excluded-help/)"});
    EXPECT_EQ(p.log, Trace{kRefused});
}
