// The program's own entries in the user interface's table: the about box's build
// identifier, the e-mail controls' administrator check, the settings page's
// server locks and the recent sites' domain rule come from the client; the
// client's and the user interface's log lines go to the component's logger.
#include <gtest/gtest.h>

#include <string>

#include "app/ClientWiring.h"
#include "client/component/K4Component.h"
#include "client/hooks/ClientLog.h"
#include "common/engine/EngineState.h"
#include "support/FrameworkFakes.h"
#include "ui/UiServices.h"

namespace {

TEST(ClientWiring, UserInterfaceTakesTheClientsEntries) {
    InstallClient();
    const Ui::UiServices& ui = Ui::Services();
    ASSERT_TRUE(ui.buildId && ui.isAdmin && ui.mediaLocks && ui.domainName);

    EXPECT_EQ(ui.buildId(), "20120628A");

    std::string site;
    EXPECT_TRUE(ui.domainName("http://www.example.org/news?day=1", site));
    EXPECT_EQ(site, "example.org");
    EXPECT_FALSE(ui.domainName("not a url", site));

    // The locks as the tunnel handler keeps them from the server's acknowledgement.
    const struct {
        bool video, audio;
    } cases[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        EngineState::Instance().SetV5AckFlags(c.video, c.audio);
        bool video = !c.video, audio = !c.audio;
        ui.mediaLocks(&video, &audio);
        EXPECT_EQ(video, c.video);
        EXPECT_EQ(audio, c.audio);
    }
}

TEST(ClientWiring, LogLinesReachTheComponentsLogger) {
    InstallClient();
    TestSupport::FrameworkFakes fw;
    CK4Component::Attach(&fw.exec, &fw.entry);
    ClientLog("Setting the Connection name to ", "Dial Up");
    Ui::LogLine("CAdvancedSettingsDlg::OnEnableBrisk - Brisk ENABLED");
    CK4Component::Attach(nullptr, nullptr);
    EXPECT_EQ(fw.logger.Lines(), (std::vector<std::string>{"Setting the Connection name to  Dial Up",
                                                          "CAdvancedSettingsDlg::OnEnableBrisk - Brisk ENABLED"}));
}

}  // namespace
