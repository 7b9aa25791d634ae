// The table of the record's settings: each declared setting bound to its field of
// AcceleratorParams, with how each collector reads it, how it shows in the log
// line and, for the engine's settings, its field of the engine's record. The
// component's collectors and saver and the facade loop over it. Portable.
#pragma once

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
// a log-in (the server's and the machine's settings).
enum Collector { kDialer, kStartUp, kAfterLogIn, kCollectors };

// Whose key a setting is: the machine's, the user's (the key with the user's
// suffix), or the log-in's (the user's in the dialer's mode and when saved, the
// plain key after a plain log-in).
enum class Scope : uint8_t { Machine, User, LogIn };

// How a property is read into its field.
enum class Kind : uint8_t {
    Text,         // text
    Int,          // 32-bit integer
    Bool,         // 0 or 1 in a 32-bit field
    Wide,         // 64-bit integer
    Flag,         // 0 or 1 in a byte
    Choice,       // 0 to 2; any other stored value gives the default
    FileName,     // a bare file name; anything else gives the default
    Sites,        // a list split at ";", a blank first entry dropped
    UserSites,    // a list split at ";"
    JoinedSites,  // as Sites, joined again with ";"
    Servers,      // the server list as stored, and parsed into the addresses
    Ratios,       // "name=ratio" pairs by position
    Resource,     // text; missing gives the resource string of the default
    Connection,   // the connection's name, left empty on a LAN
};

// What a collector does with a setting: skips it, reads it over the field as it
// stands, or sets the declared value first (the dialer's in the dialer's mode and
// at the plain start-up, the plain one after a plain log-in).
enum class Rule : uint8_t { Skip, Keep, Reset };

// How a collector or the saver treats a setting beyond its declaration.
enum Flags : uint8_t {
    kZeroMissingDialer = 2,      // a stored 0 counts as missing in the dialer's collector
    kZeroMissingPlain = 4,       // ... and in the plain one after a log-in
    kStoredBack = 8,             // the value found is stored back under the user's key
    kFollowsServerDefault = 16,  // missing, it is 1 when the server's default choice is 1, else 0
    kBoolWriterAsIs = 32,        // saved through the boolean writer as it is (0 to 3)
    kLogInKey = 64,              // the plain key after a plain log-in, the user's otherwise
};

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

// How a setting shows in the parameter log line (a URL without its query).
enum class LogAs : uint8_t { None, Value, Url, WithPort, Servers };

// A declared setting as the collectors, the saver and the log line treat it.
struct Row {
    const Setting::Decl& decl;
    Field field;
    Kind kind;
    Rule collect[kCollectors];  // the dialer's, the plain start-up's, the plain after-log-in's
    // The plain start-up's value when no user is known (for the user's settings it reads).
    int64_t withoutUser;
    uint8_t flags;
    // A machine-wide property that stands in for the user's when the user has none.
    const char* machineDefault;
    const char* logLabel;
    LogAs logAs;
    // Copies the field into the engine's configuration record (engine settings only).
    void (*toEngine)(const AcceleratorParams&, DWLCoreConfig&) = nullptr;

    Scope scope() const {
        return !decl.Has(Setting::kPerUser) ? Scope::Machine : (flags & kLogInKey) ? Scope::LogIn : Scope::User;
    }
    const char* key() const { return decl.key; }
};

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

}  // namespace SettingRows
