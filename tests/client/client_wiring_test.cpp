// The program's own entries in the user interface's table: the about box's build
// identifier, the e-mail controls' administrator check, the settings page's
// server locks and the recent sites' domain rule come from the client.
#include <gtest/gtest.h>

#include <string>

#include "app/ClientWiring.h"
#include "common/engine/EngineState.h"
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

}  // namespace
