#include "client/params/SettingRows.h"

#include <iterator>
#include <type_traits>

#include "client/params/PropertyKeys.h"
#include "resources/appres_ids.h"

namespace SettingRows {

namespace {

using namespace Setting;
constexpr Rule Skip = Rule::Skip, Keep = Rule::Keep, Reset = Rule::Reset;

// The settings the client reads otherwise than the usual way (Read), one each.
constexpr Reading kReadings[] = {
    Read(kUserId).Dialer(Keep).StartUp(Reset).AfterLogIn(Keep).Log("UserName"),
    Read(kConnectionName).By(Reader::Connection).Log("Connection"),
    Read(kLocalAddress).Log("LocalAddress", LogAs::WithPort),
    // The log-in's results: the plain collector after a log-in keeps what it has
    // when the plain key holds none.
    Read(kAuthToken).AfterLogIn(Keep).PlainKeyAfterLogIn(),
    Read(kServers).By(Reader::Servers).AfterLogIn(Keep).PlainKeyAfterLogIn().Log("ProxyAddress", LogAs::Servers),
    Read(kPassword).AfterLogIn(Keep).PlainKeyAfterLogIn(),
    Read(kPacFile).Log("PacFileAddress", LogAs::Url),
    Read(kDatabaseFile).By(Reader::FileName).Log("DatabaseFileName"),
    Read(kDatabaseSize).ZeroIsMissingInPlainMode().Log("DatabaseSize"),
    Read(kMaxConnectRetries).Log("MaxConnectionRetries"),
    Read(kAuthTimeout).Log("AuthenticationTimeout"),
    Read(kBriskServerEnabled).Log("SrvEnabledBrisk"),
    Read(kDialOnDemand).Log("dod"),
    Read(kClockDial).Log("clockdial"),
    // A stored 0 connection limit counts as not stored.
    Read(kBrowserMaxCon10).ZeroIsMissing(),
    Read(kBrowserMaxCon11).ZeroIsMissing(),
    Read(kExclusions).By(Reader::Sites),
    Read(kPopupServerList).By(Reader::JoinedSites).Dialer(Keep).AfterLogIn(Keep),
    Read(kCompressionRatios).By(Reader::Ratios),
    // The plain start-up reads these two as well.
    Read(kHelpUrl).StartUp(Reset),
    // Not stored, the resource library's page.
    Read(kPatUrl).StartUp(Reset).MissingString(IDS_DEFAULT_PAT_URL),
    Read(kClockDialContentLifetime).AfterLogIn(Skip),
    Read(kHelperLogLevel).ZeroIsMissingInPlainMode(),
    // The image quality has a rule of its own in the collectors.
    Read(kImageQuality).Dialer(Skip).StartUp(Skip),
    // Without a user, the plain start-up keeps the declared choice.
    Read(kVideoAccel).By(Reader::Choice).WithoutUser(kVideoAccel.initial),
    Read(kAudioAccel).By(Reader::Choice).WithoutUser(kAudioAccel.initial),
    Read(kToolbarX).StandIn(PropertyKey::kDefaultToolbarX),
    Read(kToolbarY).StandIn(PropertyKey::kDefaultToolbarY),
    Read(kPopupUserList).Dialer(Keep).StartUp(Keep),
    Read(kPopupPolicy).WithoutUser(1),
    Read(kPopupCursor).WithoutUser(1),
    Read(kPopupUserOn).WithoutUser(1),
    Read(kHelperDisabled).StandIn(kHelperDisabled.key).StoredBack(),
    Read(kShowIEWarning).WithoutUser(1),
    // Worked out from the ad-block switches, not read; 0 to 3 are saved as they are.
    Read(kAdBlockState).Dialer(Skip).AfterLogIn(Skip).SavedAsIs(),
    // Not stored, it follows the server's default choice.
    Read(kUserMailAccel).Dialer(Keep).StartUp(Keep).WithoutUser(-999).FollowsServerDefault(),
    // Kept by the manager, not read.
    Read(kBriskState).Dialer(Skip).AfterLogIn(Skip),
    // The machine's state, which the record in force keeps from its start: the
    // plain start-up reads it too.
    Read(kMailAccelRemoved).StartUp(Reset),
    Read(kMailInterceptorFailed).StartUp(Reset),
};

// A setting's reading: its line in the table, or the usual one.
constexpr Reading ReadingOf(const Decl& decl) {
    for (const Reading& reading : kReadings)
        if (reading.decl == &decl) return reading;
    return Read(decl);
}

constexpr bool EachSettingReadOnce() {
    for (size_t i = 0; i < std::size(kReadings); ++i)
        for (size_t j = i + 1; j < std::size(kReadings); ++j)
            if (kReadings[i].decl == kReadings[j].decl) return false;
    return true;
}
static_assert(EachSettingReadOnce(), "a setting has two lines in the readings table");

template <auto Field, auto EngineField>
void ToEngine(const AcceleratorParams& p, DWLCoreConfig& c) {
    c.*EngineField = std::remove_reference_t<decltype(c.*EngineField)>(p.*Field);
}

// The engine's record's fields by name, and "none" for a setting the engine does not take.
struct EngineField : DWLCoreConfig {
    static constexpr std::nullptr_t none = nullptr;
};

// The copy of a setting into the engine's field, or none.
template <auto Field, auto Engine>
constexpr void (*EngineCopy())(const AcceleratorParams&, DWLCoreConfig&) {
    if constexpr (std::is_member_object_pointer_v<decltype(Engine)>)
        return ToEngine<Field, Engine>;
    else
        return nullptr;
}

using P = AcceleratorParams;

}  // namespace

// The record's settings, one row per declared setting in the declarations' order
// (the log line's and the save order).
#define ACC_ROW(name, field, engine) \
    {Setting::name, &P::field, ReadingOf(Setting::name), EngineCopy<&P::field, &EngineField::engine>()},
#define ACC_ROW_OWN_FORM(name, field, engine) {Setting::name, nullptr, ReadingOf(Setting::name), nullptr},
const Row kRows[] = {ACC_SETTINGS(ACC_ROW, ACC_ROW_OWN_FORM, ACC_ROW)};
#undef ACC_ROW
#undef ACC_ROW_OWN_FORM

const size_t kRowCount = sizeof kRows / sizeof kRows[0];

void FillEngineRecord(const AcceleratorParams& p, DWLCoreConfig& config) {
    for (const Row& row : AllRows())
        if (row.toEngine) row.toEngine(p, config);
}

namespace {

void CopyField(const Field& f, const AcceleratorParams& from, AcceleratorParams& into) {
    if (f.text) into.*f.text = from.*f.text;
    if (f.number) into.*f.number = from.*f.number;
    if (f.wide) into.*f.wide = from.*f.wide;
    if (f.byte) into.*f.byte = from.*f.byte;
    if (f.list) into.*f.list = from.*f.list;
}

bool SameField(const Field& f, const AcceleratorParams& a, const AcceleratorParams& b) {
    return (!f.text || a.*f.text == b.*f.text) && (!f.number || a.*f.number == b.*f.number) &&
           (!f.wide || a.*f.wide == b.*f.wide) && (!f.byte || a.*f.byte == b.*f.byte) &&
           (!f.list || a.*f.list == b.*f.list);
}

}  // namespace

static_assert(std::size(kRows) <= kMaxRows, "more settings than a set of rows holds");

size_t RowOf(const Setting::Decl& decl) {
    size_t i = 0;
    while (i < kRowCount && &kRows[i].decl != &decl) ++i;
    return i;
}

void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into) {
    for (const Row& row : AllRows())
        if (row.decl.Has(Setting::kUserOwn)) CopyField(row.field, from, into);
}

void NoteUserOwnChanges(const AcceleratorParams& before, const AcceleratorParams& after, RowSet& changed) {
    for (size_t i = 0; i < kRowCount; ++i)
        if (kRows[i].decl.Has(Setting::kUserOwn) && !SameField(kRows[i].field, before, after)) changed.set(i);
}

void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into, const RowSet& only) {
    for (size_t i = 0; i < kRowCount; ++i)
        if (only.test(i) && kRows[i].decl.Has(Setting::kUserOwn)) CopyField(kRows[i].field, from, into);
}

void CopyUserOwn(const UserSettings& from, AcceleratorParams& into) {
    // The record with the interface's settings in place of its own: the user's own
    // among them are taken, and the record's other fields give back what they hold.
    AcceleratorParams shown = into;
    static_cast<UserSettings&>(shown) = from;
    CopyUserOwn(shown, into);
}

}  // namespace SettingRows
