// The client's one error value: a row of the fixed 50-row error table, which
// gives the error's code, source, technical text and the user message it shows.
#pragma once

#include <cstdint>
#include <string>

// The transaction-code texts that name where an error came from.
namespace K4ErrorSource {
extern const char* const kCore;       // "DWLC": the engine and the managers
extern const char* const kAuth;       // "AUTH"
extern const char* const kStats;      // "ASTT"
extern const char* const kBrowserHelper;  // "BHO"
extern const char* const kPrefetch;   // "PREF"
}  // namespace K4ErrorSource

// Row numbers that the client raises by name.
enum K4ErrorRow : int32_t {
    kK4NoError = 0,
    kK4CoreStarting = 1,
    kK4CoreStarted = 2,
    kK4NetworkDown = 3,
    kK4HttpPortInUse = 4,
    kK4ServerUnreachable = 7,
    kK4TunnelClosed = 8,
    kK4VersionsIncompatible = 9,
    kK4AccessDenied = 11,
    kK4InvalidUserOrPassword = 12,
    kK4TooManySessionsOld = 13,
    kK4AuthTimeout = 14,
    kK4TooTechnical = 15,
    kK4DatabaseCreateFailed = 16,
    kK4ServerFull = 17,
    kK4UpstreamProxySilent = 18,
    kK4SilentTunnel = 19,
    kK4TooManySessions = 22,
    kK4IdleDisconnect = 23,
    kK4BriskConfigFailed = 24,
    kK4BriskCacheInitFailed = 25,
    kK4BriskNoSpace = 26,
    kK4BriskSocketFailed = 27,
    kK4BriskTurnedOff = 28,
    kK4MaxRate = 29,
    kK4AuthUnknown = 30,
    kK4AuthUserMismatch = 31,
    kK4AuthOutdated = 32,
    kK4AuthBooted = 33,
    kK4AuthServiceDown = 34,
    kK4StatsNoConnection = 35,
    kK4LanModeNotAllowed = 36,
    kK4CoreLoadFailed = 37,
    kK4CoreInitFailed = 38,
    kK4BrowserProxyFailed = 39,
    kK4FailingOver = 40,
    kK4AllServersFailed = 41,
    kK4CoreAuthAfterK4Auth = 42,
    kK4PopupBlockerInitFailed = 43,
    kK4CoreRetry = 44,
    kK4BrowserHelperError = 45,
    kK4InterceptorRegisterFailed = 46,
    kK4PrefetchStartFailed = 47,
    kK4PrefetchSessionFailed = 48,
    kK4PrefetchError = 49,
    kK4ErrorRowCount = 50,
};

class K4Error {
public:
    K4Error(int32_t row = kK4NoError) : m_row(row) {}
    virtual ~K4Error() = default;
    K4Error(const K4Error&) = default;
    K4Error& operator=(const K4Error&) = default;

    int32_t GetRow() const { return m_row; }
    // The row's columns; 0 (numbers) or null (texts) for a row outside the table.
    int32_t GetCode() const;
    int32_t GetShowFlag() const;
    int32_t GetMessageId() const;
    const char* GetSource() const;
    const char* GetText() const;
    // The code in decimal.
    std::string GetCodeText() const;
    // "K4Error: " source " " code ", " text.
    std::string ToString() const;

    bool operator==(const K4Error& other) const { return m_row == other.m_row; }
    bool operator!=(const K4Error& other) const { return m_row != other.m_row; }

private:
    int32_t m_row;
};

// A row's user message for the user interface's error route (Ui::Services().errorRow):
// whether the user is shown it, and its string id. False for a row outside the table.
bool K4ErrorUserMessage(int row, bool* show, unsigned* messageId);
