// The table of the record's settings: each declared setting bound to its field of
// AcceleratorParams, with how the client reads it and, for the engine's settings,
// its field of the engine's record. How the client reads a setting (each
// collector's rule, a reader of its own, its value without a user, a machine-wide
// stand-in, its label in the log line) is the client's: the readings table in
// SettingRows.cpp holds the settings read otherwise than the usual way. The
// component's collectors and saver and the facade loop over the rows. Portable.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Shared/SettingDecls.h"
#include "client/params/AcceleratorParams.h"
#include "common/engine/DWLCoreConfig.h"

namespace SettingRows {

// The three collectors: the dialer's mode (at start-up and after every log-in),
// the plain mode's start-up (the user's own settings) and the plain mode's after
// a log-in (the server's and the machine's settings, and the user's own as the
// start-up reads them: the record is the logged-in user's, whoever that is).
enum Collector { kDialer, kStartUp, kAfterLogIn, kCollectors };

// The user's own settings kept per user: the plain start-up reads only these.
constexpr bool IsUsersOwn(const Setting::Decl& decl) {
    return decl.Has(Setting::kPerUser) && decl.Has(Setting::kUserOwn);
}

// Whose key a setting is: the machine's, the user's (the key with the user's
// suffix), or the log-in's (the user's in the dialer's mode and when saved, the
// plain key after a plain log-in).
enum class Scope : uint8_t { Machine, User, LogIn };

// How a stored value is read into its field. The first six are the declared
// types' own; a setting names one of the others when it needs it.
enum class Reader : uint8_t {
    Text,         // text
    Int,          // 32-bit integer
    Bool,         // 0 or 1 in a 32-bit field
    Wide,         // 64-bit integer
    Flag,         // 0 or 1 in a byte
    List,         // a list split at ";"
    Choice,       // an integer; one outside the declared range is held by the declared rule
    FileName,     // a bare file name; anything else gives the declared text
    Sites,        // a list split at ";", a blank first entry dropped
    JoinedSites,  // as Sites, joined again with ";"
    Servers,      // the server list as stored, and parsed into the addresses
    Ratios,       // "name=ratio" pairs by position
    Connection,   // the connection's name, left empty on a LAN
};

// What a collector does with a setting: skips it, reads it over the field as it
// stands, or sets the declared value first (the dialer's in the dialer's mode and
// at the plain start-up, the plain one after a plain log-in).
enum class Rule : uint8_t { Skip, Keep, Reset };

// How a setting shows in the parameter log line (a URL without its query).
enum class LogAs : uint8_t { None, Value, Url, WithPort, Servers };

namespace detail {
// Called only where a reading contradicts its declaration: the build stops at the
// reading's line, naming the mistake.
inline void ReaderOfAnotherType() {}
}  // namespace detail

// How the client reads one setting: Read(declaration) gives the usual reading,
// and named attributes change it, e.g.
//   Read(Setting::kServers).By(Reader::Servers).AfterLogIn(Rule::Keep).Log("ProxyAddress", LogAs::Servers)
struct Reading {
    const Setting::Decl* decl = nullptr;
    Rule collect[kCollectors] = {};      // the dialer's, the plain start-up's, the plain after-log-in's
    Reader reader = Reader::Text;
    bool logInKey = false;               // the plain key after a plain log-in, the user's otherwise
    bool zeroMissing[kCollectors] = {};  // a stored 0 counts as not stored
    bool storedBack = false;             // the value found is stored back under the user's key
    bool followsServerDefault = false;   // not stored, 1 when the server's default choice is 1, else 0
    bool savedAsIs = false;              // saved through the boolean writer as it is (0 to 3)
    int64_t withoutUser = 0;             // the plain start-up's value when no user is known
    uint32_t missingString = 0;          // not stored, the resource library's string of this id
    const char* standIn = nullptr;       // a machine-wide property read before the user's
    const char* logLabel = nullptr;
    LogAs logAs = LogAs::None;

private:
    // The builders' steps, defined ahead of their uses in constant expressions.
    template <typename T>
    constexpr Reading Having(T Reading::*member, T value) const {
        Reading r = *this;
        r.*member = value;
        return r;
    }
    constexpr Reading Collecting(Collector collector, Rule rule) const {
        Reading r = *this;
        r.collect[collector] = rule;
        return r;
    }
    constexpr Reading ZeroMissingIn(Collector collector) const {
        Reading r = *this;
        r.zeroMissing[collector] = true;
        return r;
    }

public:
    constexpr Reading Dialer(Rule rule) const { return Collecting(kDialer, rule); }
    constexpr Reading StartUp(Rule rule) const { return Collecting(kStartUp, rule); }
    constexpr Reading AfterLogIn(Rule rule) const { return Collecting(kAfterLogIn, rule); }
    constexpr Reading By(Reader special) const {
        if (!Fits(special, decl->type)) detail::ReaderOfAnotherType();
        return Having(&Reading::reader, special);
    }
    constexpr Reading PlainKeyAfterLogIn() const { return Having(&Reading::logInKey, true); }
    constexpr Reading ZeroIsMissing() const { return ZeroMissingIn(kDialer).ZeroIsMissingInPlainMode(); }
    constexpr Reading ZeroIsMissingInPlainMode() const { return ZeroMissingIn(kStartUp).ZeroMissingIn(kAfterLogIn); }
    constexpr Reading StoredBack() const { return Having(&Reading::storedBack, true); }
    constexpr Reading FollowsServerDefault() const { return Having(&Reading::followsServerDefault, true); }
    constexpr Reading SavedAsIs() const { return Having(&Reading::savedAsIs, true); }
    constexpr Reading WithoutUser(int64_t value) const { return Having(&Reading::withoutUser, value); }
    constexpr Reading MissingString(uint32_t id) const { return Having(&Reading::missingString, id); }
    constexpr Reading StandIn(const char* key) const { return Having(&Reading::standIn, key); }
    constexpr Reading Log(const char* label, LogAs form = LogAs::Value) const {
        return Having(&Reading::logLabel, label).Having(&Reading::logAs, form);
    }

    // The reader of a declared type, and whether a reader can read one.
    static constexpr Reader TypesOwn(Setting::Type type) {
        switch (type) {
        case Setting::Type::Text: return Reader::Text;
        case Setting::Type::Int: return Reader::Int;
        case Setting::Type::Bool: return Reader::Bool;
        case Setting::Type::Wide: return Reader::Wide;
        case Setting::Type::Flag: return Reader::Flag;
        case Setting::Type::List: return Reader::List;
        }
        return Reader::Text;
    }
    static constexpr bool Fits(Reader reader, Setting::Type type) {
        switch (reader) {
        case Reader::Choice: return type == Setting::Type::Int;
        case Reader::Sites: return type == Setting::Type::List;
        case Reader::FileName:
        case Reader::JoinedSites:
        case Reader::Servers:
        case Reader::Ratios:
        case Reader::Connection: return type == Setting::Type::Text;
        default: return reader == TypesOwn(type);
        }
    }
};

// The usual reading: the type's own reader, and each collector sets the declared
// value and reads the stored one over it, the plain start-up only the user's own
// settings (IsUsersOwn). After a plain log-in those are read by the start-up's
// rules (ReadAs), whatever the after-log-in rule says.
constexpr Reading Read(const Setting::Decl& decl) {
    Reading r;
    r.decl = &decl;
    r.reader = Reading::TypesOwn(decl.type);
    r.collect[kDialer] = Rule::Reset;
    r.collect[kStartUp] = IsUsersOwn(decl) ? Rule::Reset : Rule::Skip;
    r.collect[kAfterLogIn] = Rule::Reset;
    return r;
}

// The record's field of a setting: one of the member pointers is set.
struct Field {
    std::string AcceleratorParams::*text = nullptr;
    int32_t AcceleratorParams::*number = nullptr;
    int64_t AcceleratorParams::*wide = nullptr;
    uint8_t AcceleratorParams::*byte = nullptr;
    std::vector<std::string> AcceleratorParams::*list = nullptr;
    constexpr Field(std::string AcceleratorParams::*f) : text(f) {}
    constexpr Field(int32_t AcceleratorParams::*f) : number(f) {}
    constexpr Field(int64_t AcceleratorParams::*f) : wide(f) {}
    constexpr Field(uint8_t AcceleratorParams::*f) : byte(f) {}
    constexpr Field(std::vector<std::string> AcceleratorParams::*f) : list(f) {}
    constexpr Field(std::nullptr_t) {}
};

// A declared setting as the collectors, the saver and the log line treat it.
struct Row {
    const Setting::Decl& decl;
    Field field;
    Reading read;
    // Copies the field into the engine's configuration record (engine settings only).
    void (*toEngine)(const AcceleratorParams&, DWLCoreConfig&) = nullptr;

    Scope scope() const {
        return !decl.Has(Setting::kPerUser) ? Scope::Machine : read.logInKey ? Scope::LogIn : Scope::User;
    }
    const char* key() const { return decl.key; }
};

// The collector whose rules a setting is read by: the plain collector after a
// log-in reads the user's own settings as the start-up does.
inline Collector ReadAs(const Row& row, Collector collector) {
    return collector == kAfterLogIn && IsUsersOwn(row.decl) ? kStartUp : collector;
}

// Every row, in the log line's and the save order.
extern const Row kRows[];
extern const size_t kRowCount;

// The rows as a range for the loops.
struct AllRows {
    const Row* begin() const { return kRows; }
    const Row* end() const { return kRows + kRowCount; }
};

// The engine's record from the record's engine settings.
void FillEngineRecord(const AcceleratorParams& p, DWLCoreConfig& config);

// Copies the user's own settings (those declared so) from one record into another:
// what the user changed survives a record that a log-in brings.
void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into);

// A set of rows, by their place in the table: which of the user's own settings
// were changed in this run.
using RowSet = SettingRowSet;
constexpr size_t kMaxRows = RowSet().size();
// The place of a declared setting's row in the table.
size_t RowOf(const Setting::Decl& decl);
// Adds the user's own settings whose values differ between the two records.
void NoteUserOwnChanges(const AcceleratorParams& before, const AcceleratorParams& after, RowSet& changed);
// Copies the user's own settings of the set only.
void CopyUserOwn(const AcceleratorParams& from, AcceleratorParams& into, const RowSet& only);
// ... from the settings the user interface keeps: the user's own among them; the
// server's switches shown beside them stay as the record has them.
void CopyUserOwn(const UserSettings& from, AcceleratorParams& into);

}  // namespace SettingRows
