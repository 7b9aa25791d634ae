// The dialer mode's component stand-in beside the real component over a property
// store that took the launcher's hand-over and a log-in's reply: the same steps
// get the same answers, and the stand-in lets the server set the names the
// properties manager lets it set.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "SolvaneStandIns.h"
#include "client/component/K4Component.h"
#include "client/solvane/SolvaneAdapters.h"
#include "framework/FrameworkDoubles.h"
#include "framework/K4PropertiesManager.h"

using namespace SolvaneTest;
using namespace FrameworkTest;

namespace {

// Fixed answers for the two questions the real component is constructed with. The steps below ask
// neither IsConnectionValid nor IsSAAMode, so these values are not themselves compared.
bool Valid() { return true; }
bool NotSaa() { return false; }

// A reply that brings the session's manifest, the clock-dial values, a token and
// the servers, and tries names the server may not set.
const std::string kReply = "<ktl_prefetch_data>" + SessionManifest() +
                           "</ktl_prefetch_data><clockdialtimeout> 45 s</clockdialtimeout>"
                           "<clockdial_allowed>0</clockdial_allowed><authtoken>tok-9</authtoken>"
                           "<qzips>a.example:80;b.example:81</qzips><cfip1>10.9.9.9:1</cfip1>"
                           "<usrid>mallory</usrid><dunname>Elsewhere</dunname><conntype>203</conntype>"
                           "<solvane_showie>1</solvane_showie>";

// Puts the found flag into the compared text, so two components that agree on the value but not on
// the return still differ: true with "tok" gives "1 tok", false gives "0 tok".
std::string Text(bool found, const std::string& value) { return (found ? "1 " : "0 ") + value; }

// A step sees only the SolvaneComponent interface, so the same function runs on both components.
// Whatever it observes must go into the returned text, since nothing else is compared.
struct Step {
    const char* name;
    std::function<std::string(SolvaneComponent&)> run;
};

// A text service's answer: found or not, and the text ("untouched" when it left it as it was).
std::string Answer(const std::function<bool(std::string&)>& call) {
    std::string value = "untouched";
    const bool found = call(value);
    return Text(found, value);
}

std::string Read(SolvaneComponent& c, const char* name) {
    return Answer([&](std::string& v) { return c.GetString(name, v); });
}
std::string Manifest(SolvaneComponent& c) { return Answer([&](std::string& v) { return c.GetPrefetchData(v); }); }
std::string Token(SolvaneComponent& c, const std::string& user) {
    return Answer([&](std::string& v) { return c.GetAuthToken(user, v); });
}
std::string Servers(SolvaneComponent& c) { return Answer([&](std::string& v) { return c.GetServerList(v); }); }

std::string ClockDial(SolvaneComponent& c) {
    int32_t seconds = -7;
    const bool found = c.GetClockDialTimeout(seconds);
    return std::string(c.IsClockDialAllowed() ? "allowed " : "forbidden ") + Text(found, std::to_string(seconds));
}

// "none" covers both an outcome never stored and one stored as failed, because the getter returns
// false for either.
std::string Flags(SolvaneComponent& c) {
    return std::string(c.GetShowIE() ? "shown " : "hidden ") + (c.GetLastPrefetchStatus() ? "succeeded" : "none");
}

std::string Summary(SolvaneComponent& c) {
    PrefetchSummary s;
    s.user = s.date = s.eow = "untouched";
    s.newMailCount = -5;
    const bool loaded = c.LoadPrefetchSummary(s);
    return Text(loaded, s.user + "|" + s.date + "|" + std::to_string(s.newMailCount) + "|" + s.eow + "|" +
                            s.startPage + "|" + s.homePage);
}

// The order matters, as the steps share one store per component and later ones read what earlier
// ones wrote: alice's token is written before it is asked for, and the credentials are stored
// before the summary that is filed under that user.
const Step kBeforeTheLogIn[] = {
    {"the launcher's connection name", [](SolvaneComponent& c) { return Read(c, "dunname"); }},
    {"no manifest yet", Manifest},
    {"a name never stored", [](SolvaneComponent& c) { return Read(c, "nothing"); }},
    {"the LAN and the session type",
     [](SolvaneComponent& c) {
         c.SetLanConnected();
         c.SetSessionType(true);
         return Read(c, "conntype") + Read(c, "sessiontype");
     }},
    {"the dial-up's connection type written",
     [](SolvaneComponent& c) { return Text(c.PutInt("conntype", 202), Read(c, "conntype")); }},
    {"a text written", [](SolvaneComponent& c) { return Text(c.PutString("authtoken_alice", "tok"), Read(c, "authtoken_alice")); }},
    {"names the store refuses",
     [](SolvaneComponent& c) {
         return Text(c.PutInt("two words", 1), Read(c, "two words")) + Text(c.PutString("a<b", "x"), Read(c, "a<b")) +
                Text(c.PutString("", "x"), Read(c, ""));
     }},
    {"no token for another user", [](SolvaneComponent& c) { return Token(c, "bob"); }},
    {"the user's own token", [](SolvaneComponent& c) { return Token(c, "alice"); }},
    {"no servers", Servers},
    {"no clock-dial values", ClockDial},
    {"no flags", Flags},
    {"no summary", Summary},
    {"the dialer's credentials",
     [](SolvaneComponent& c) {
         // The apostrophe cannot stand as it is in the per-user name and is written as _27, its
         // hex code, so the password is read back under usrpwd_o_27brien as well as usrpwd.
         c.StoreCredentials("o'brien", "pw");
         return Read(c, "usrid") + Read(c, "usrpwd") + Read(c, "usrpwd_o_27brien");
     }},
    {"a session's outcome and summary",
     [](SolvaneComponent& c) {
         c.SetLastPrefetchStatus(true);
         PrefetchSummary s;
         s.newMailCount = 3;
         s.eow = "http://mail.example/";
         s.startPage = "http://start.example/";
         s.homePage = "http://home.example/";
         c.SavePrefetchSummary(s);
         return Flags(c) + Summary(c);
     }},
    {"the outcome taken back", [](SolvaneComponent& c) {
         c.SetLastPrefetchStatus(false);
         return Flags(c);
     }},
};

// These run on what the first table left plus the reply. Names the server may not set keep their
// earlier state: usrid is still o'brien, not mallory, and cfip1 is still missing. Bob gets the
// reply's tok-9, while alice keeps her own tok.
const Step kAfterTheLogIn[] = {
    {"the manifest", Manifest},
    {"the clock-dial length", [](SolvaneComponent& c) { return Read(c, "clockdialtimeout"); }},
    {"the transaction server stays", [](SolvaneComponent& c) { return Read(c, "cfip1"); }},
    {"the user stays", [](SolvaneComponent& c) { return Read(c, "usrid"); }},
    {"the connection name stays", [](SolvaneComponent& c) { return Read(c, "dunname"); }},
    {"the connection type stays", [](SolvaneComponent& c) { return Read(c, "conntype"); }},
    {"the log-in's token for one without a token of his own", [](SolvaneComponent& c) { return Token(c, "bob"); }},
    {"the user's own token first", [](SolvaneComponent& c) { return Token(c, "alice"); }},
    {"the log-in's servers", Servers},
    {"the log-in's clock-dial values", ClockDial},
    {"the hidden browser's flag stays the user's", Flags},
    {"a user id with other bytes",
     [](SolvaneComponent& c) {
         // The token is stored under the encoded name but asked for by the raw user id, so the
         // lookup must encode it the same way to find "own" before the shared tok-9.
         c.PutString(PerUserPropertyName("authtoken", "o'brien").c_str(), "own");
         return Token(c, "o'brien");
     }},
};

TEST(SolvaneComponentBesideTheRealOne, AnswersTheSameSteps) {
    TestExecutive exec;
    MapProperties store;
    ComponentEntry entry = NamedEntry("RCOM_k4");
    // The store is registered before the component is attached, and the component is attached
    // before the adapter is used, so the real side's reads and writes land in this map.
    exec.AddInterface("RCOM_pm", "IPropertiesManager", static_cast<IPropertiesManager*>(&store));
    CK4Component::Attach(&exec, &entry);
    K4SolvaneComponent real(&Valid, &NotSaa);
    store.values["dunname"] = "Provider";  // the launcher's hand-over, as the stand-in has it

    Trace trace;
    ManagerTest::Trace managerTrace;
    ManagerTest::RecordingComponent machine(managerTrace);
    RecordingComponent standIn(trace, machine);
    // The constructor has already merged the default log-in, so the whole map is replaced to give
    // both sides the same single starting name.
    standIn.properties = {{"dunname", "Provider"}};  // before any log-in

    for (const Step& step : kBeforeTheLogIn) EXPECT_EQ(step.run(standIn), step.run(real)) << step.name;
    ASSERT_EQ(store.MergeLogInReply(kReply), 1u);
    standIn.LogIn(kReply);
    for (const Step& step : kAfterTheLogIn) EXPECT_EQ(step.run(standIn), step.run(real)) << step.name;
    // Agreement alone would also hold if both sides failed alike, so two answers are pinned to
    // their expected text as well.
    EXPECT_EQ(Manifest(real), "1 " + SessionManifest());
    EXPECT_EQ(Read(real, "conntype"), "1 202") << "the log-in leaves the connection type as the start-up wrote it";
    // Attach was given the addresses of locals, so they are detached before those go out of scope.
    CK4Component::Attach(nullptr, nullptr);
}

TEST(SolvaneComponentBesideTheRealOne, TheServerSetsTheSameNames) {
    for (const char* name : {kManifestProperty, "clockdial_allowed", "clockdialtimeout", "clockdial_content_lifetime",
                             "prefetch_item_timeout", "authtoken", "qzips", "solvane_showie", "dunname", "conntype",
                             "usrid", "usrpwd", "cfip1", "authtoken_alice", "qzips_alice"}) {
        EXPECT_EQ(RecordingComponent::ServerMaySet(name), CK4PropertiesManager::IsServerSettable(name)) << name;
    }
}

}  // namespace
