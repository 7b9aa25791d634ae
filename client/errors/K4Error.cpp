/*
 * A fixed table describes the client's errors, and a K4Error carries just the index of its row.
 * The accessors, the log text and the user-message lookup all go through one bounds-checked
 * helper, so a row outside the table yields zero, null or false instead of a bad read. Row and
 * code are different numbers, because the table is not sorted by code. New rows inserted in the
 * middle would shift the meaning of row numbers used elsewhere, such as the e-mail manager's 46.
 */
#include "client/errors/K4Error.h"

#include <cstdio>

#include "resources/appres_ids.h"

namespace K4ErrorSource {
// ToString prints these tags as they stand, so changing one changes the log text.
const char* const kCore = "DWLC";
const char* const kAuth = "AUTH";
const char* const kStats = "ASTT";
const char* const kBrowserHelper = "BHO";
const char* const kPrefetch = "PREF";
}  // namespace K4ErrorSource

namespace {

struct ErrorRow {
    // Not usable as an index: row 13 holds code 19, and code 13 sits in row 14.
    int32_t code;
    const char* source;
    const char* text;
    // The user-message lookup compares this with exactly 1; any other value means the message is
    // not to be shown.
    int32_t show;
    // Filled in even where show is 0, so an id alone does not mean that a message is due: row 12
    // carries IDS_ERR_LOGIN with show 0.
    int32_t messageId;
};

// The message ids are string ids of the resource library. The texts are the ones
// error reports have always carried, spelling included.
const ErrorRow kRows[kK4ErrorRowCount] = {
    {0, K4ErrorSource::kCore, "No Error", 0, IDS_ERR_GENERIC},
    {1, K4ErrorSource::kCore, "Cx is starting", 0, IDS_ERR_GENERIC},
    {2, K4ErrorSource::kCore, "Cx has started", 0, IDS_ERR_GENERIC},
    {3, K4ErrorSource::kCore, "Network related error (Internet connection likely down)", 1, IDS_ERR_NETWORK_DOWN},
    {4, K4ErrorSource::kCore, "Cx HTTP listening port in use", 1, IDS_ERR_PORT_IN_USE},
    {5, K4ErrorSource::kCore, "Cx POP3 listening port in use", 0, IDS_ERR_GENERIC},
    {6, K4ErrorSource::kCore, "Cx SMTP listening port in use", 0, IDS_ERR_GENERIC},
    {7, K4ErrorSource::kCore, "Sx may be down or wrong address", 0, IDS_ERR_GENERIC},
    {8, K4ErrorSource::kCore, "Tunnel closed by Sx (indictes abnormal Sx termination)", 0, IDS_ERR_SERVER_CLOSED},
    {9, K4ErrorSource::kCore, "Sx and Cx versions not compatible", 1, IDS_ERR_OUTDATED},
    {10, K4ErrorSource::kCore, "Sx and Cx versions are not the same (minor)", 0, IDS_ERR_GENERIC},
    {11, K4ErrorSource::kCore, "ACL on Sx denied access to the Cx", 1, IDS_ERR_ACCESS_DENIED},
    {12, K4ErrorSource::kCore, "Invalid username/password", 0, IDS_ERR_LOGIN},
    {19, K4ErrorSource::kCore, "The user has exceeded his/her limit for concurrent sessions", 0, IDS_ERR_GENERIC},
    {13, K4ErrorSource::kCore, "Authentication timeout occurred", 0, IDS_ERR_LOGIN},
    {14, K4ErrorSource::kCore, "Error too technical to specify", 1, IDS_ERR_ACCESS_DENIED},
    {15, K4ErrorSource::kCore, "Unable to create client database file", 1, IDS_ERR_DATABASE},
    {16, K4ErrorSource::kCore, "Sx has reached its connection limit", 0, IDS_ERR_GENERIC},
    {17, K4ErrorSource::kCore, "Proxy upstream of Sx isn't responding", 0, IDS_ERR_SERVER_CLOSED},
    {20, K4ErrorSource::kCore, "Tunnel is \"alive\" but hasn't sent any data in a while", 0, IDS_ERR_GENERIC},
    {21, K4ErrorSource::kCore, "", 0, IDS_ERR_GENERIC},
    {22, K4ErrorSource::kCore, "", 0, IDS_ERR_GENERIC},
    {23, K4ErrorSource::kCore, "The user has exceeded the limit for concurrent sessions", 1, IDS_ERR_TOO_MANY_SESSIONS},
    {24, K4ErrorSource::kCore, "The client is idle hence disconnecting the connection", 0, IDS_ERR_GENERIC},
    {25, K4ErrorSource::kCore, "Could not send PConf to sproxy", 1, IDS_MSG_BRISK_FAILED},
    {26, K4ErrorSource::kCore, "Could not Initialize Brisk Cache", 1, IDS_MSG_BRISK_FAILED},
    {27, K4ErrorSource::kCore, "No Sufficient space for Brisk Cache", 1, IDS_MSG_BRISK_NO_SPACE},
    {28, K4ErrorSource::kCore, "Brisk Proxy Socket Creation failed", 1, IDS_MSG_BRISK_FAILED},
    {29, K4ErrorSource::kCore, "SProxy Ack has Turned Off Brisk", 1, IDS_MSG_BRISK_FAILED},
    {18, K4ErrorSource::kCore, "Max rate", 0, IDS_ERR_GENERIC},
    {600, K4ErrorSource::kAuth, "Uknown error", 0, IDS_ERR_GENERIC},
    {602, K4ErrorSource::kAuth, "Userid and password did not match", 0, IDS_ERR_USER_MISMATCH},
    {603, K4ErrorSource::kAuth, "Outdated Software", 0, IDS_ERR_OUTDATED},
    {605, K4ErrorSource::kAuth, "Okapibooted", 0, IDS_ERR_BOOTED},
    {609, K4ErrorSource::kAuth, "Service is down", 0, IDS_ERR_GENERIC},
    {707, K4ErrorSource::kStats, "Cannot send ASTT transaction because there is no connection", 0, IDS_ERR_GENERIC},
    {700, K4ErrorSource::kCore, "Not supposed to run in LAN mode", 0, IDS_ERR_LAN_MODE},
    {701, K4ErrorSource::kCore, "Cannot load dwlcore.dll", 1, IDS_ERR_NETWORK_DOWN},
    {702, K4ErrorSource::kCore, "Core init failed", 1, IDS_ERR_CORE_INIT},
    {703, K4ErrorSource::kCore, "Failed to correctly enable the browser proxy", 1, IDS_ERR_BROWSER_PROXY},
    {704, K4ErrorSource::kCore, "Failing over to a QZ server other than the primary", 0, IDS_ERR_GENERIC},
    {705, K4ErrorSource::kCore, "All QZ servers have been tried and failed", 0, IDS_ERR_GENERIC},
    {706, K4ErrorSource::kCore, "Core auth failed immediately following K4 AUTH", 0, IDS_ERR_GENERIC},
    {708, K4ErrorSource::kBrowserHelper, "PopupBlocker Manager initialization failed", 0, IDS_ERR_GENERIC},
    {709, K4ErrorSource::kCore, "Core re-try ", 0, IDS_ERR_GENERIC},
    {710, K4ErrorSource::kBrowserHelper, "Error reported in BHO module", 0, IDS_ERR_GENERIC},
    {800, K4ErrorSource::kCore, "Failed to register the LSP", 0, IDS_MSG_LSP_FAILED},
    {900, K4ErrorSource::kPrefetch, "Failed to start the prefetch Engine", 0, IDS_ERR_PREFETCH},
    {901, K4ErrorSource::kPrefetch, "Failed to complete the prefetch session", 0, IDS_ERR_PREFETCH},
    {902, K4ErrorSource::kPrefetch, "Some error occured during prefetching", 0, IDS_ERR_PREFETCH},
};

const ErrorRow* Row(int32_t row) {
    // The argument must be a row. Passing a code by mistake often finds another valid row: Row(19)
    // returns the entry with code 20, not 19. A negative number, or one at or past the row count,
    // gives null.
    return row >= 0 && row < kK4ErrorRowCount ? &kRows[row] : nullptr;
}

}  // namespace

// A row outside the table also answers 0, the code of row 0, "No Error", so 0 alone does not prove
// that the row was valid.
int32_t K4Error::GetCode() const { return Row(m_row) ? Row(m_row)->code : 0; }
int32_t K4Error::GetShowFlag() const { return Row(m_row) ? Row(m_row)->show : 0; }
int32_t K4Error::GetMessageId() const { return Row(m_row) ? Row(m_row)->messageId : 0; }
// Null for a row outside the table, unlike the numeric accessors' 0, so a caller must test the
// pointer before using it as text.
const char* K4Error::GetSource() const { return Row(m_row) ? Row(m_row)->source : nullptr; }
const char* K4Error::GetText() const { return Row(m_row) ? Row(m_row)->text : nullptr; }

std::string K4Error::GetCodeText() const {
    // The longest 32-bit value, -2147483648, takes 11 characters and a terminating zero, so 16
    // bytes hold any code uncut.
    char text[16];
    std::snprintf(text, sizeof text, "%i", GetCode());
    return text;
}

std::string K4Error::ToString() const {
    const char* source = GetSource();
    const char* text = GetText();
    // Null pointers become empty text first, because appending a null char pointer to a
    // std::string is undefined. Row 4 gives "K4Error: DWLC 4, Cx HTTP listening port in use"; a
    // row outside the table gives code 0 with no source or text.
    return std::string("K4Error: ") + (source ? source : "") + " " + GetCodeText() + ", " + (text ? text : "");
}

bool K4ErrorUserMessage(int row, bool* show, unsigned* messageId) {
    const ErrorRow* r = Row(row);
    // On false neither output has been written, so the caller must not read them unless it set
    // them beforehand.
    if (!r) return false;
    *show = r->show == 1;
    *messageId = static_cast<unsigned>(r->messageId);
    // True says that the row exists, not that something is to be shown. Row 3 gives show true with
    // IDS_ERR_NETWORK_DOWN; row 12 also returns true, but with show false.
    return true;
}
