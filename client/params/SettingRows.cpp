#include "client/params/SettingRows.h"

#include <type_traits>

#include "client/params/PropertyKeys.h"

namespace SettingRows {

namespace {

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

constexpr Rule S = Rule::Skip, KP = Rule::Keep, R = Rule::Reset;

}  // namespace

using P = AcceleratorParams;

// The record's settings, one row per declared setting in the declarations' order
// (the log line's and the save order).
#define ACC_ROW(name, field, decl, kind, dialer, startUp, afterLogIn, withoutUser, flags, machineDefault, label,  \
                logAs, engine)                                                                                   \
    {Setting::name, &P::field, Kind::kind, {dialer, startUp, afterLogIn}, withoutUser, flags, machineDefault, label, \
     LogAs::logAs, EngineCopy<&P::field, &EngineField::engine>()},
#define ACC_ROW_OWN_FORM(name, field, decl, kind, dialer, startUp, afterLogIn, withoutUser, flags, machineDefault, \
                         label, logAs, engine)                                                                    \
    {Setting::name, nullptr, Kind::kind, {dialer, startUp, afterLogIn}, withoutUser, flags, machineDefault, label,  \
     LogAs::logAs, nullptr},
const Row kRows[] = {ACC_SETTINGS(ACC_ROW, ACC_ROW_OWN_FORM, ACC_ROW)};
#undef ACC_ROW
#undef ACC_ROW_OWN_FORM

const size_t kRowCount = sizeof kRows / sizeof kRows[0];

void FillEngineRecord(const AcceleratorParams& p, DWLCoreConfig& config) {
    for (const Row& row : AllRows())
        if (row.toEngine) row.toEngine(p, config);
}

void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into) {
    for (const Row& row : AllRows()) {
        if (!row.decl.Has(Setting::kUserOwn)) continue;
        const Field& f = row.field;
        if (f.text) into.*f.text = from.*f.text;
        if (f.number) into.*f.number = from.*f.number;
        if (f.wide) into.*f.wide = from.*f.wide;
        if (f.byte) into.*f.byte = from.*f.byte;
        if (f.list) into.*f.list = from.*f.list;
    }
}

}  // namespace SettingRows
