// The settings pages' decisions without windows: the site validator, the
// image-quality slider, the ";" site lists and the advanced page's controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/SettingsLogic.h"
#include "ui/SiteValidator.h"
#include "ui/TextFormat.h"

using namespace Ui;

namespace {

const char kPrefixes[] = "http://;https://;www.";

struct SiteCase {
    std::string typed;
    SiteFault fault;     // None: valid
    std::string stored;  // valid: the text as the check leaves it; refused: the fault's detail
};

void CheckSites(const char* prefixes, const std::vector<SiteCase>& cases) {
    for (const SiteCase& c : cases) {
        std::string text = c.typed;
        CURLValidator validator(text, prefixes);
        EXPECT_EQ(validator.Check(), c.fault == SiteFault::None) << "'" << c.typed << "'";
        EXPECT_EQ(int(validator.Fault()), int(c.fault)) << "'" << c.typed << "'";
        if (c.fault == SiteFault::None)
            EXPECT_EQ(text, c.stored) << "'" << c.typed << "'";
        else
            EXPECT_EQ(validator.Detail(), c.stored) << "'" << c.typed << "'";
    }
}

}  // namespace

TEST(SiteValidator, NormalisesAndNamesTheRuleARefusedSiteBreaks) {
    const std::string label63(63, 'a');
    const std::string site256 = label63 + "." + label63 + "." + label63 + "." + std::string(60, 'b') + ".com";
    ASSERT_EQ(site256.size(), 256u);
    const SiteFault ok = SiteFault::None;
    CheckSites(kPrefixes, {
        {"  WWW.Example.COM  ", ok, "example.com"},
        {"\tnews.example.org", SiteFault::Character, "\t"},  // only spaces are trimmed
        {"example.com", ok, "example.com"},
        {"http://example.com", ok, "example.com"},
        {"https://Shop.Example.com", ok, "shop.example.com"},
        {"my-site.example.com", ok, "my-site.example.com"},
        {"a-b-c.d", ok, "a-b-c.d"},
        {"localhost", SiteFault::NoDot, ""},
        {".example.com", SiteFault::DotAtEdge, ""},
        {"example.com.", SiteFault::DotAtEdge, ""},
        {"example..com", SiteFault::TwoDots, ""},
        {"-example.com", SiteFault::Hyphen, ""},
        {"example.com-", SiteFault::Hyphen, ""},
        {"example-.com", SiteFault::Hyphen, ""},
        {"example.-com", SiteFault::Hyphen, ""},
        {"my_site.com", SiteFault::Character, "_"},
        {"my site.com", SiteFault::Character, " "},
        {"caf\xe9.com", SiteFault::Character, "\xe9"},
        {"user@example.com", SiteFault::Character, "@"},  // not an address: no user part is cut
        {"", SiteFault::NoName, ""},
        {"   ", SiteFault::NoName, ""},
        {"www.", SiteFault::NoName, ""},
        {"www.example.com", ok, "example.com"},
        {site256, ok, site256},
        {site256 + "m", SiteFault::TooLong, ""},
        {"  " + site256 + "  ", ok, site256},  // the length counts after trimming
    });
}

// A pasted address stands for its host; a known prefix of the host is cut as from a typed name.
TEST(SiteValidator, APastedAddressGivesItsHost) {
    const SiteFault ok = SiteFault::None;
    CheckSites(kPrefixes, {
        {"http://www.example.com", ok, "example.com"},
        {"https://www.example.com/", ok, "example.com"},
        {"http://www.example.com/news/today.html?page=2#top", ok, "example.com"},
        {"HTTPS://user:secret@Shop.Example.com:8443/cart", ok, "shop.example.com"},
        {"ftp://files.example.org/pub", ok, "files.example.org"},
        {"www.example.com/news", ok, "example.com"},
        {"example.com?q=1", ok, "example.com"},
        {"example.com:8080", ok, "example.com"},
        {"http://", SiteFault::NoName, ""},
        {"http:///path", SiteFault::NoName, ""},
        {"http://exa_mple.com/", SiteFault::Character, "_"},
        {"mailto:someone@example.com", SiteFault::Character, ":"},  // no "//": not an address
    });
}

TEST(SiteValidator, OnlyOneKnownPrefixIsCut) {
    // ordered by bytes: "ftp." before "www."; a prefix later in the walk first leaves the earlier one alone
    CheckSites("www.;ftp.", {
        {"ftp.www.example.com", SiteFault::TwoPrefixes, "www."},
        {"www.ftp.example.com", SiteFault::None, "ftp.example.com"},
        {"ftp.example.com", SiteFault::None, "example.com"},
    });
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
