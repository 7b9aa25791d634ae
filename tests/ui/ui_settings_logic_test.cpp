// The settings pages' decisions without windows: the site validator, the
// image-quality slider, the ";" site lists and the advanced page's controls.
#include <gtest/gtest.h>

#include <string>

#include "ui/SettingsLogic.h"
#include "ui/SiteValidator.h"
#include "ui/TextFormat.h"

using namespace Ui;

namespace {

const char kPrefixes[] = "http://;https://;www.";

struct SiteCase {
    std::string typed;
    bool valid;
    std::string stored;  // the text as the check leaves it, when valid
};

}  // namespace

TEST(SiteValidator, NormalisesAndChecksEachRule) {
    const std::string label63(63, 'a');
    const std::string site256 = label63 + "." + label63 + "." + label63 + "." + std::string(60, 'b') + ".com";
    ASSERT_EQ(site256.size(), 256u);
    const SiteCase cases[] = {
        {"  WWW.Example.COM  ", true, "example.com"},
        {"\tnews.example.org", false, ""},  // only spaces are trimmed
        {"example.com", true, "example.com"},
        {"http://example.com", true, "example.com"},
        {"https://Shop.Example.com", true, "shop.example.com"},
        {"my-site.example.com", true, "my-site.example.com"},
        {"a-b-c.d", true, "a-b-c.d"},
        {"localhost", false, ""},
        {".example.com", false, ""},
        {"example.com.", false, ""},
        {"example..com", false, ""},
        {"-example.com", false, ""},
        {"example.com-", false, ""},
        {"example-.com", false, ""},
        {"example.-com", false, ""},
        {"my_site.com", false, ""},
        {"my site.com", false, ""},
        {"caf\xe9.com", false, ""},
        {"example.com/path", false, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"http://", false, ""},
        // two known prefixes, in the order of the set: only one may be cut
        {"http://www.example.com", false, ""},
        {"https://www.example.com", false, ""},
        // a prefix later in the set first: the earlier one after it is not looked for
        {"www.example.com", true, "example.com"},
        {site256, true, site256},
        {site256 + "m", false, ""},
        {"  " + site256 + "  ", true, site256},  // the length counts after trimming
    };
    for (const SiteCase& c : cases) {
        std::string text = c.typed;
        CURLValidator validator(text, kPrefixes);
        EXPECT_EQ(validator.Check(), c.valid) << "'" << c.typed << "'";
        if (c.valid) {
            EXPECT_EQ(text, c.stored) << "'" << c.typed << "'";
        }
    }
}

TEST(SiteValidator, WithoutPrefixesNothingIsCut) {
    std::string text = "www.example.com";
    CURLValidator validator(text, "");
    EXPECT_TRUE(validator.Check());
    EXPECT_EQ(text, "www.example.com");
}

TEST(ImageQualitySlider, MapsEachLevelAndBack) {
    // quality -> slider position -> quality after OK
    const int cases[][3] = {{5, 0, 5}, {4, 0, 5}, {3, 1, 2}, {2, 1, 2}, {1, 2, 0}, {0, 2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ImageQualityToSlider(c[0]), c[1]) << c[0];
        EXPECT_EQ(SliderToImageQuality(ImageQualityToSlider(c[0])), c[2]) << c[0];
    }
    EXPECT_EQ(SliderToImageQuality(1), 2);  // what a missing track bar reads as
}

TEST(SiteLists, EmptyPiecesAreSkippedSoASavedListDoesNotGrow) {
    struct {
        const char* list;
        std::vector<std::string> sites;
    } cases[] = {
        {"", {}},
        {";", {}},
        {"a.com", {"a.com"}},
        {"a.com;", {"a.com"}},
        {"a.com;b.org;", {"a.com", "b.org"}},
        {";;a.com;;b.org", {"a.com", "b.org"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> sites = SplitSites(c.list);
        EXPECT_EQ(sites, c.sites) << c.list;
        std::string saved = JoinSites(sites);
        for (int round = 0; round < 3; ++round) saved = JoinSites(SplitSites(saved));
        EXPECT_EQ(saved, JoinSites(c.sites)) << c.list;
    }
    EXPECT_EQ(JoinSites({"a.com", "b.org"}), "a.com;b.org;");
}

TEST(AdvancedPage, ShowsTheControlsTheSettingsAndTheSystemAllow) {
    struct Case {
        const char* name;
        AdvancedPageInput in;
        bool brisk, checked, group, button, text, notAdmin, installedTexts;
    };
    auto in = [](bool hidden, bool userOff, bool offered, bool removed, bool admin, bool vista) {
        AdvancedPageInput i;
        i.briskHidden = hidden;
        i.briskUserOff = userOff;
        i.emailOffered = offered;
        i.emailRemoved = removed;
        i.isAdmin = admin;
        i.vistaOrLater = vista;
        return i;
    };
    const Case cases[] = {
        {"installed, XP", in(false, false, true, false, true, false), true, true, true, true, true, false, true},
        {"removed, admin", in(false, false, true, true, true, false), true, true, true, true, true, false, false},
        {"removed, no admin", in(false, false, true, true, false, false), true, true, true, false, false, true, false},
        {"Vista", in(false, false, true, false, true, true), true, true, false, false, false, false, true},
        {"Vista, removed, no admin", in(false, false, true, true, false, true), true, true, false, false, false, false, false},
        {"not offered", in(false, false, false, false, true, false), true, true, false, false, false, false, true},
        {"Brisk off by the user", in(false, true, true, false, true, false), true, false, true, true, true, false, true},
        {"Brisk hidden", in(true, true, true, false, true, false), false, true, true, true, true, false, true},
    };
    for (const Case& c : cases) {
        AdvancedPageLook look = PlanAdvancedPage(c.in);
        EXPECT_EQ(look.briskControls, c.brisk) << c.name;
        EXPECT_EQ(look.briskChecked, c.checked) << c.name;
        EXPECT_EQ(look.emailGroup, c.group) << c.name;
        EXPECT_EQ(look.emailButton, c.button) << c.name;
        EXPECT_EQ(look.emailText, c.text) << c.name;
        EXPECT_EQ(look.notAdminText, c.notAdmin) << c.name;
        EXPECT_EQ(look.emailInstalledTexts, c.installedTexts) << c.name;
    }
}

TEST(TextFormat, FillsPlacesInOrderAndTakesArgumentsAsText) {
    EXPECT_EQ(FillFormat("%s, your pages of %s", {"ann %s %d", "1 May"}), "ann %s %d, your pages of 1 May");
    EXPECT_EQ(FillFormat("%d new (100%%)", {"3"}), "3 new (100%)");
    EXPECT_EQ(FillFormat("%s and %s", {"one"}), "one and %s");
    EXPECT_EQ(FillFormat("%x %", {"a"}), "%x %");
}
