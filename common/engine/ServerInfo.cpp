/*
 * Maps the server's version to codec flags and turns the server's message text into an owned
 * record. Parse walks the text with FieldReader, compares fields with Is and copies what it keeps
 * with CopyText; Clone copies each string again, so the copy shares no memory with the original.
 * Strings are new[] arrays owned by the record, and a failed parse or clone frees what it had
 * built. The flags are a separate process-wide atomic that the record never touches.
 */
#include "common/engine/ServerInfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/LogRouter.h"

namespace {

std::atomic<uint32_t> g_featureFlags{0};

// Null or a negative length gives null, while length 0 gives an owned empty string, so for valid
// text null can only mean a failed allocation.
char* CopyText(const char* text, int32_t length) {
    if (!text || length < 0) return nullptr;
    char* copy = new (std::nothrow) char[size_t(length) + 1];
    if (!copy) return nullptr;
    memcpy(copy, text, size_t(length));
    copy[length] = '\0';
    return copy;
}

char* CopyText(const char* text) { return text ? CopyText(text, int32_t(strlen(text))) : nullptr; }

bool Replace(char** field, const char* text, int32_t length) {
    // The old text goes first: the new text must not point into it, and a failed copy leaves the
    // field null.
    delete[] *field;
    *field = nullptr;
    if (!text) return true;
    *field = CopyText(text, length);
    return *field != nullptr;
}

// The fields of a message box text: runs of characters that are neither CR nor
// LF; the search for the next one skips separators.
class FieldReader {
public:
    // A negative length counts as 0, so m_end never lies before m_p.
    FieldReader(const char* text, int32_t length) : m_p(text), m_end(text + (length > 0 ? length : 0)) {}

    // False at the end of the text.
    bool Next(const char** field, int32_t* length) {
        while (m_p < m_end && (*m_p == '\r' || *m_p == '\n')) ++m_p;
        if (m_p >= m_end) return false;
        // Fields point into the input without a terminator, so callers must use the length. Runs
        // of separators collapse, so an empty field cannot be expressed.
        const char* start = m_p;
        while (m_p < m_end && *m_p != '\r' && *m_p != '\n') ++m_p;
        *field = start;
        *length = int32_t(m_p - start);
        return true;
    }

    // What follows the last field, its leading separator skipped.
    const char* Rest(int32_t* length) {
        // At most one CR and one LF go, so blank lines at the start of the trailing text survive.
        if (m_p < m_end && *m_p == '\r') ++m_p;
        if (m_p < m_end && *m_p == '\n') ++m_p;
        *length = int32_t(m_end - m_p);
        return m_p;
    }

private:
    const char* m_p;
    const char* m_end;
};

bool Is(const char* field, int32_t length, const char* word) {
    return size_t(length) == strlen(word) && memcmp(field, word, size_t(length)) == 0;
}

}  // namespace

namespace ServerFeatureFlags {

// 21 is the three native bits, 1 + 4 + 16. 149 adds 128, 191 adds the three gzip bits 2 + 8 + 32
// to that, and 255 adds 64.
uint32_t ForVersion(uint32_t major, uint32_t minor) {
    if (major < 3) return 21;
    if (major > 3) return 255;
    return minor < 2 ? 149 : 191;
}

void SetFromServerVersion(uint32_t major, uint32_t minor) { Set(ForVersion(major, minor)); }
void Set(uint32_t flags) { g_featureFlags.store(flags, std::memory_order_relaxed); }
uint32_t Get() { return g_featureFlags.load(std::memory_order_relaxed); }

}  // namespace ServerFeatureFlags

DottedAddress::DottedAddress(uint32_t address) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    // The longest result, 15 characters and the terminator, exactly fills text.
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

bool IsWebUrl(const char* url) {
    if (!url) return false;
    auto prefix = [url](const char* scheme) {
        size_t i = 0;
        for (; scheme[i]; ++i)
            if (!url[i] || (url[i] | 0x20) != scheme[i]) return size_t(0);
        return i;
    };
    size_t skip = prefix("http://");
    if (!skip) skip = prefix("https://");
    if (!skip || !url[skip]) return false;
    // The scan restarts at the scheme because the 0x20 folding above also lets control characters
    // pass: 0x1A folds to ':' and 0x0F to '/'.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

ServerMessageBox::~ServerMessageBox() { Clear(); }

void ServerMessageBox::ClearMessageBox() {
    buttons = MBB_None;
    icon = MBI_None;
    delete[] text;
    text = nullptr;
    for (int i = 0; i < kMaxButtons; ++i) {
        buttonActions[i] = MBA_None;
        delete[] buttonUrls[i];
        buttonUrls[i] = nullptr;
    }
    delete[] trailingText;
    trailingText = nullptr;
}

void ServerMessageBox::Clear() {
    ClearMessageBox();
    serverAddress = 0;
    serverMajor = 0;
    serverMinor = 0;
    serverBuild = 0;
    delete[] serverText1;
    delete[] serverText2;
    delete[] updateUrl;
    serverText1 = serverText2 = updateUrl = nullptr;
}

bool ServerMessageBox::SetServerText1(const char* t, int32_t length) { return Replace(&serverText1, t, length); }
bool ServerMessageBox::SetServerText2(const char* t, int32_t length) { return Replace(&serverText2, t, length); }
bool ServerMessageBox::SetUpdateUrl(const char* t, int32_t length) { return Replace(&updateUrl, t, length); }

ServerMessageBox* ServerMessageBox::Clone() const {
    ServerMessageBox* copy = new (std::nothrow) ServerMessageBox();
    if (!copy) return nullptr;
    copy->serverAddress = serverAddress;
    copy->serverMajor = serverMajor;
    copy->serverMinor = serverMinor;
    copy->serverBuild = serverBuild;
    copy->buttons = buttons;
    copy->icon = icon;
    bool ok = true;
    auto dup = [&ok](const char* from) {
        char* c = CopyText(from);
        // Null stays null; only a string that could not be copied spoils the clone.
        if (from && !c) ok = false;
        return c;
    };
    copy->serverText1 = dup(serverText1);
    copy->serverText2 = dup(serverText2);
    copy->updateUrl = dup(updateUrl);
    copy->text = dup(text);
    for (int i = 0; i < kMaxButtons; ++i) {
        copy->buttonActions[i] = buttonActions[i];
        copy->buttonUrls[i] = dup(buttonUrls[i]);
    }
    copy->trailingText = dup(trailingText);
    if (!ok) {
        // The destructor frees the strings copied so far.
        delete copy;
        return nullptr;
    }
    return copy;
}

// For example, the five lines OK, STOP, Disk full, NONE and Bye give one button without an action,
// the stop icon, the text "Disk full" and the trailing text "Bye". The server fields keep their
// values whatever the result.
bool ServerMessageBox::Parse(const char* input, int32_t length) {
    ClearMessageBox();
    FieldReader reader(input, length);
    const char* f;
    int32_t n;
    int32_t count = 0;

    if (!reader.Next(&f, &n)) goto fail;
    if (Is(f, n, "OK")) {
        buttons = MBB_OK, count = 1;
    } else if (Is(f, n, "YESNO")) {
        buttons = MBB_YesNo, count = 2;
    } else if (Is(f, n, "OKCANCEL")) {
        buttons = MBB_OKCancel, count = 2;
    } else if (Is(f, n, "RETRYCANCEL")) {
        buttons = MBB_RetryCancel, count = 2;
    } else if (Is(f, n, "YESNOCANCEL")) {
        buttons = MBB_YesNoCancel, count = 3;
    } else {
        goto fail;
    }

    if (!reader.Next(&f, &n)) goto fail;
    if (Is(f, n, "NONE"))
        icon = MBI_None;
    else if (Is(f, n, "STOP"))
        icon = MBI_Stop;
    else if (Is(f, n, "QUESTION"))
        icon = MBI_Question;
    else if (Is(f, n, "EXCLAMATION"))
        icon = MBI_Exclamation;
    else if (Is(f, n, "INFORMATION"))
        icon = MBI_Information;
    else
        goto fail;

    if (!reader.Next(&f, &n) || !(text = CopyText(f, n))) goto fail;

    for (int i = 0; i < count; ++i) {
        if (!reader.Next(&f, &n)) goto fail;
        if (Is(f, n, "NONE")) continue;
        if (!Is(f, n, "URL")) goto fail;
        if (!reader.Next(&f, &n)) {
            if (i == count - 1) break;  // the last button's URL is empty: no action
            goto fail;
        }
        char* url = CopyText(f, n);
        if (!url) goto fail;
        if (!IsWebUrl(url)) {
            ENGINE_LOG(kLogWarning, "WARN: Server message box button %d names a URL that is not http or https; ignored", i + 1);
            delete[] url;
            continue;
        }
        buttonUrls[i] = url;
        buttonActions[i] = MBA_OpenUrl;
    }
    {
        // The extra braces matter: goto fail may not jump past these initialised variables into
        // their scope.
        int32_t restLength = 0;
        const char* rest = reader.Rest(&restLength);
        if (restLength > 0 && !(trailingText = CopyText(rest, restLength))) goto fail;
    }
    return true;

fail:
    // Drops the parts already stored, so a failed parse never leaves half a box.
    ClearMessageBox();
    return false;
}
