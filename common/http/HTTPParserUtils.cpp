/*
 * Turns header text held by the caller into parsed productions, then reads fields from them or
 * rebuilds the header. The four operations that parse wrap the buffer in a ParsedHeader, walk the
 * top-level productions and look up children by kind, comparing header names through the
 * HTTPParserUtils singleton. Prefetch requests take two steps: PrepareRequestFormat builds a
 * template holding %U and %H, and FillRequestTemplate fills it once the URL has been checked and
 * its host extracted. The string helpers at the end work without the parser. Apart from the name
 * table, no state here outlives a call.
 */
#include "common/http/HTTPParserUtils.h"

#include <cstdlib>
#include <cstring>

#include "common/http/HTTPHeaderParser.h"
#include "common/http/HttpLog.h"
#include "common/http/HttpText.h"
#include "common/http/LogRedaction.h"

namespace {

const char kSource[] = "HTTPParserUtils.cpp";

// Placeholders of the request template. Copied header text has each '%' doubled, so
// the template holds no other '%' sequence and the filling never reads a format.
const char kUriPlaceholder[] = "%U";
const char kHostPlaceholder[] = "%H";

// One parse of one buffer. Productions give offsets into that buffer, so text can only be read
// back through the same object that parsed it.
struct ParsedHeader {
    HTTPParserUtils* names = HTTPParserUtils::GetInstance();
    HTTPHeaderParser parser;
    // Borrowed, not copied: the caller's buffer must stay alive and unchanged while productions
    // are read.
    const uint8_t* bytes;

    explicit ParsedHeader(const char* data) : bytes(reinterpret_cast<const uint8_t*>(data)) {}

    ParseStatus Parse(int length) { return parser.Parse(bytes, length); }
    // The pointer leads into the buffer and has no terminator after the production, so it must be
    // used together with Length(p).
    const char* Text(const Production* p) const {
        return reinterpret_cast<const char*>(bytes) + parser.GetProductionOffset(p);
    }
    uint32_t Length(const Production* p) const { return parser.GetProductionLength(p); }
    std::string String(const Production* p) const { return std::string(Text(p), Length(p)); }
    // Looks at direct children only and returns the first of that kind; null means the production
    // has none, which callers have to check.
    const Production* Child(const Production* p, uint8_t kind) const {
        for (const Production* c = parser.GetFirstChild(p); c; c = parser.GetNextSibling(c))
            if (c->kind == kind) return c;
        return nullptr;
    }
    // A null name gives false, so a caller may pass the result of Child() unchecked.
    bool NameMatches(const Production* name, int index) const {
        return name && names->MatchHeaderName(index, Text(name), Length(name));
    }
};

// For example "q=50%" becomes "q=50%%", which FillTemplate turns back into "q=50%".
void AppendEscaped(std::string* out, const char* text, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '%') out->push_back('%');
        out->push_back(text[i]);
    }
}

// Writes status only when the number is accepted within 0 to 999. Both callers put 0 there
// beforehand, so refused text reads as 0.
bool StatusFromText(const char* text, uint32_t length, int* status) {
    int32_t value = 0;
    if (!ParseDecimalLongInRangeN(text, static_cast<int>(length), 0, 999, &value)) return false;
    *status = value;
    return true;
}

// Copies the filled template into out; false when it does not fit with its NUL.
bool FillTemplate(const char* format, const char* url, const std::string& host, char* out, int outSize) {
    size_t used = 0;
    const size_t room = static_cast<size_t>(outSize);
    auto put = [&](const char* text, size_t n) {
        // With >= one byte stays free for the NUL: a room of 8192 takes at most 8191 characters.
        if (used + n >= room) return false;
        memcpy(out + used, text, n);
        used += n;
        return true;
    };
    // Only the template is scanned for '%'. The URL and host are copied as plain data, so "%20" or
    // even "%H" inside a URL stays as it is. Reading p[1] after a '%' is within bounds, since it
    // is at worst the terminator.
    for (const char* p = format; *p; ++p) {
        bool ok;
        if (p[0] == '%' && p[1] == 'U') {
            ok = put(url, strlen(url));
            ++p;
        } else if (p[0] == '%' && p[1] == 'H') {
            ok = put(host.data(), host.size());
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            ok = put("%", 1);
            ++p;
        } else {
            ok = put(p, 1);
        }
        // Earlier pieces are already in out at this point and no NUL has been written, so out must
        // not be used as a string after false.
        if (!ok) return false;
    }
    out[used] = '\0';
    return true;
}

}  // namespace

// ---------------------------------------------------------------- name table

HTTPParserUtils::HTTPParserUtils()
    : m_names{"", "Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Connection",
              "Proxy-Connection", "Keep-Alive", "X-KTL-URL"} {}

HTTPParserUtils* HTTPParserUtils::GetInstance() {
    // Built on the first call and kept until the program ends; since C++11 concurrent first calls
    // wait for the one construction. Callers must not delete the pointer.
    static HTTPParserUtils instance;
    return &instance;
}

bool HTTPParserUtils::MatchHeaderName(int index, const char* text, uint32_t length) const {
    if (index < 0 || index >= kHeaderNameCount || !text) return false;
    // The index is a HeaderName value, so the constructor's list has to keep the order of that
    // enum: 9 must find "X-KTL-URL".
    const char* name = m_names[index];
    // Keeps the loop from reading past the entry's end. "Accept-Language" (15) is therefore
    // refused against "Accept" (6), while "Accept" does match the entry "Accept-Language".
    if (length > strlen(name)) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (AsciiLower(static_cast<uint8_t>(text[i])) != AsciiLower(static_cast<uint8_t>(name[i]))) return false;
    return true;
}

// ---------------------------------------------------------------- header operations

int FindHeaderEnd(const char* data, int length) {
    // The shortest header end is two LF bytes, so anything under 2 bytes cannot hold one.
    if (!data || length < 2) return 0;
    const int end = FindHeaderBlockEnd(reinterpret_cast<const uint8_t*>(data), length);
    return end < 0 ? 0 : end;
}

bool GetXurlAndResCode(const char* header, int length, int* status, std::string* url) {
    // Only the bytes up to the empty line are parsed; a body that follows in the same buffer never
    // reaches the parser.
    const int end = FindHeaderEnd(header, length);
    if (end == 0) return false;
    ParsedHeader h(header);
    if (h.Parse(end) != PS_COMPLETE) {
        HTTP_LOG(kLogError, kSource, "ERROR: GetXurlAndResCode() - Error while parsing response header.");
        return false;
    }
    // Two items are still to be found, the status code and the URL. A response with both counts 2,
    // 1, 0 and returns true; one with only a status line stops at 1 and returns false, although
    // *status has already been written.
    int counter = 2;
    for (const Production* p = h.parser.GetFirstProduction(); p; p = h.parser.GetNextSibling(p)) {
        if (p->kind == PK_STATUS_LINE) {
            const Production* code = h.Child(p, PK_STATUS_CODE);
            if (!code) {
                HTTP_LOG(kLogError, kSource, "ERROR: Unable to extract Response code");
                continue;
            }
            int value = 0;
            StatusFromText(h.Text(code), h.Length(code), &value);
            if (status) *status = value;
            if (value != 200 && value != 304) HTTP_LOG(kLogTrace, kSource, "HEADER:'%s'", RedactedForLog(header, length).c_str());
            HTTP_LOG(kLogTrace, kSource, "DEBUG: Response Code: %d", value);
            --counter;
        } else if (p->kind == PK_HEADER_LINE) {
            const Production* name = h.Child(p, PK_FIELD_NAME);
            if (!h.NameMatches(name, HTTPParserUtils::kXKtlUrl)) continue;
            const Production* value = h.Child(p, PK_FIELD_VALUE);
            if (!value) {
                HTTP_LOG(kLogError, kSource, "ERROR: Unable to extract X_KTL_URL");
                continue;
            }
            if (url) *url = h.String(value);
            HTTP_LOG(kLogTrace, kSource, "DEBUG: X-KTL-URL: %s", UrlForLog(h.Text(value), h.Length(value)).c_str());
            --counter;
        }
    }
    return counter == 0;
}

bool GetURLFromReq(const char* request, int length, std::string* url, bool* isGet) {
    if (!request || length < 1) return false;
    ParsedHeader h(request);
    if (h.Parse(length) != PS_COMPLETE) {
        HTTP_LOG(kLogError, kSource, "ERROR: GetURLFromReq() - Error while parsing Request header.\n%s",
                 FirstLineForLog(request, length).c_str());
        return false;
    }
    for (const Production* p = h.parser.GetFirstProduction(); p; p = h.parser.GetNextSibling(p)) {
        if (p->kind != PK_REQUEST_LINE) continue;
        const Production* method = h.Child(p, PK_METHOD);
        if (!method) {
            HTTP_LOG(kLogError, kSource, "ERROR: Unable to extract Request Method");
            continue;
        }
        // The whole method: "G" or "GETX" is not a GET.
        if (h.Length(method) != 3 || memcmp(h.Text(method), "GET", 3) != 0) {
            HTTP_LOG(kLogTrace, kSource, "NOTE: Received a %s Request", LogText(h.Text(method), h.Length(method)).c_str());
            // Happens before the URI is looked up, so the flag can be cleared even when the
            // function goes on to return false. The caller sets it to true beforehand.
            if (isGet) *isGet = false;
        }
        const Production* uri = nullptr;
        // The search starts at the method and moves through its later siblings, so a URI is
        // accepted only after the method.
        for (const Production* c = method; c; c = h.parser.GetNextSibling(c))
            if (c->kind == PK_REQUEST_URI) {
                uri = c;
                break;
            }
        if (!uri) {
            HTTP_LOG(kLogError, kSource, "ERROR: Unable to extract Request URI");
            continue;
        }
        if (url) *url = h.String(uri);
        HTTP_LOG(kLogTrace, kSource, "DEBUG: Got the URL: %s", UrlForLog(h.Text(uri), h.Length(uri)).c_str());
        return true;
    }
    return false;
}

bool PrepareRequestFormat(const char* request, int length, std::string* format) {
    if (!request || length < 1 || !format) return false;
    ParsedHeader h(request);
    if (h.Parse(length) != PS_COMPLETE) {
        HTTP_LOG(kLogError, kSource, "ERROR: PrepareRequestFormat() - Error while parsing Request header.");
        return false;
    }
    // Built locally and assigned at the end, so *format keeps its old content when the request is
    // refused.
    std::string out;
    bool first = true;
    for (const Production* p = h.parser.GetFirstProduction(); p; p = h.parser.GetNextSibling(p)) {
        if (p->kind == PK_REQUEST_LINE) {
            // Also refuses a second request line, because the flag is already cleared by then.
            if (!first) {
                HTTP_LOG(kLogError, kSource, "ERROR: Request Line is NOT the first line of the request header");
                return false;
            }
            if (!h.Child(p, PK_VERSION)) {
                HTTP_LOG(kLogError, kSource, "ERROR: Request Header seems to be malformed");
                return false;
            }
            // The browser's method and version are replaced: "POST /a HTTP/1.1" also yields "GET
            // %U HTTP/1.0".
            out += "GET ";
            out += kUriPlaceholder;
            out += " HTTP/1.0\r\n";
        } else if (p->kind == PK_HEADER_LINE) {
            const Production* name = h.Child(p, PK_FIELD_NAME);
            // Cleared here as well because the continue statements below skip the assignment at
            // the end of the loop.
            first = false;
            if (!name) {
                HTTP_LOG(kLogError, kSource, "ERROR: Header Name is NULL");
                continue;
            }
            const Production* value = h.Child(p, PK_FIELD_VALUE);
            if (h.NameMatches(name, HTTPParserUtils::kAccept) || h.NameMatches(name, HTTPParserUtils::kAcceptLanguage) ||
                h.NameMatches(name, HTTPParserUtils::kAcceptEncoding) || h.NameMatches(name, HTTPParserUtils::kUserAgent)) {
                if (!value) {
                    HTTP_LOG(kLogError, kSource, "ERROR: Header Val is NULL");
                    continue;
                }
                AppendEscaped(&out, h.Text(name), h.Length(name));
                out += ": ";
                AppendEscaped(&out, h.Text(value), h.Length(value));
                out += "\r\n";
            } else if (h.NameMatches(name, HTTPParserUtils::kHost)) {
                // The browser's own host is dropped, since each prefetch goes to the host of its
                // own URL.
                AppendEscaped(&out, h.Text(name), h.Length(name));
                out += ": ";
                out += kHostPlaceholder;
                out += "\r\n";
            } else if (h.NameMatches(name, HTTPParserUtils::kProxyConnection)) {
                out += "Connection: close\r\n";
            } else {
                HTTP_LOG(kLogTrace, kSource, "DEBUG: Ignoring '%s' Header Field", LogText(h.Text(name), h.Length(name)).c_str());
            }
        }
        first = false;
    }
    out += "X-KTL-Prefetch: Enabled\r\n\r\n";
    *format = out;
    return true;
}

bool MakeConnectionClose(const char* header, int length, std::string* out, int* status) {
    if (!header || length < 1 || !out) {
        HTTP_LOG(kLogError, kSource, "ERROR: MakeConnectionClose() - Called with invalid arguments");
        return false;
    }
    ParsedHeader h(header);
    if (h.Parse(length) != PS_COMPLETE) {
        HTTP_LOG(kLogError, kSource, "ERROR: MakeConnectionClose() - Error while parsing Request header.: \n '%s'",
                 RedactedForLog(header, length).c_str());
        // The unparsed bytes are still handed over, so after false out holds the original header
        // unchanged. Like the normal output they are appended: existing content of out is kept.
        out->append(header, static_cast<size_t>(length));
        return false;
    }
    // Reset only after a successful parse; for a request it stays 0.
    if (status) *status = 0;
    bool connectionWritten = false;
    for (const Production* p = h.parser.GetFirstProduction(); p; p = h.parser.GetNextSibling(p)) {
        if (p->kind == PK_REQUEST_LINE || p->kind == PK_STATUS_LINE) {
            // Children are rejoined with single spaces and only the version is swapped, wherever
            // it stands: "HTTP/1.1 200 OK" becomes "HTTP/1.0 200 OK" and gives status 200.
            bool firstChild = true;
            for (const Production* c = h.parser.GetFirstChild(p); c; c = h.parser.GetNextSibling(c)) {
                if (!firstChild) out->push_back(' ');
                firstChild = false;
                if (c->kind == PK_VERSION) {
                    out->append("HTTP/1.0");
                } else {
                    out->append(h.Text(c), h.Length(c));
                    if (c->kind == PK_STATUS_CODE && status) StatusFromText(h.Text(c), h.Length(c), status);
                }
            }
            out->append("\r\n");
        } else if (p->kind == PK_HEADER_LINE) {
            const Production* name = h.Child(p, PK_FIELD_NAME);
            if (!name) {
                HTTP_LOG(kLogError, kSource, "ERROR: Header Name is NULL");
                continue;
            }
            if (h.NameMatches(name, HTTPParserUtils::kConnection) || h.NameMatches(name, HTTPParserUtils::kProxyConnection) ||
                h.NameMatches(name, HTTPParserUtils::kKeepAlive)) {
                // The first connection line is replaced where it stands and later ones are
                // dropped. A header with none of the three names gets no such line.
                if (!connectionWritten) out->append("Connection: close\r\n");
                connectionWritten = true;
                continue;
            }
            out->append(h.Text(name), h.Length(name));
            out->append(": ");
            if (const Production* value = h.Child(p, PK_FIELD_VALUE))
                out->append(h.Text(value), h.Length(value));
            else
                HTTP_LOG(kLogError, kSource, "ERROR: Header Val is NULL");
            out->append("\r\n");
        }
    }
    out->append("\r\n");
    return true;
}

bool FillRequestTemplate(const char* format, const char* url, char* out, int outSize) {
    if (!format || !url || !out || outSize < 8192) return false;
    // Must come before the filling, which copies the URL verbatim: a blank would split the request
    // line and a CR LF would start a new header line.
    if (!IsSafeRequestURL(url, strlen(url))) {
        HTTP_LOG(kLogError, kSource, "Refusing a URL that cannot stand in a request line: '%s'",
                 UrlForLog(url, strlen(url)).c_str());
        return false;
    }
    std::string host;
    if (!ExtractHostName(url, &host)) {
        HTTP_LOG(kLogError, kSource, "No HostName present in the URL");
        return false;
    }
    if (!FillTemplate(format, url, host, out, outSize)) {
        HTTP_LOG(kLogError, kSource, "The prefetch request for '%s' does not fit %d bytes",
                 UrlForLog(url, strlen(url)).c_str(), outSize);
        return false;
    }
    return true;
}

bool ExtractHostName(const char* url, std::string* host) {
    if (!url) return false;
    const char* slash[3] = {nullptr, nullptr, nullptr};
    int found = 0;
    for (const char* p = url; *p && found < 3; ++p)
        if (*p == '/') slash[found++] = p;
    if (found < 3) return false;
    if (host) host->assign(slash[1] + 1, static_cast<size_t>(slash[2] - slash[1] - 1));
    return true;
}

bool IsSafeRequestURL(const char* url, size_t length) {
    if (!url || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so bytes from 0x80 up pass; as signed char they would be negative and fail the
        // test below.
        const uint8_t c = static_cast<uint8_t>(url[i]);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// ---------------------------------------------------------------- string helpers

void MakeUpperCase(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

// Upper-casing keeps the length, so the position is also valid in the original text. An empty
// pattern is found at 0.
size_t FindNoCase(const std::string& text, const std::string& pattern) {
    std::string a = text, b = pattern;
    MakeUpperCase(a);
    MakeUpperCase(b);
    return a.find(b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // With equal sizes a match at 0 covers the whole string.
    return a.size() == b.size() && FindNoCase(a, b) == 0;
}

void NormalizeURL(std::string& url) {
    const size_t slashes = url.find("//");
    const size_t hostStart = slashes == std::string::npos ? 0 : slashes + 2;
    size_t hostEnd = url.find('/', hostStart);
    if (hostEnd == std::string::npos) {
        hostEnd = url.size();
        url.push_back('/');
    }
    for (size_t i = 0; i < hostEnd; ++i)
        if (url[i] >= 'a' && url[i] <= 'z') url[i] = static_cast<char>(url[i] - 32);
    if (hostEnd >= 3 && url.compare(hostEnd - 3, 3, ":80") == 0) url.erase(hostEnd - 3, 3);
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    // "a,,b;" split at ",;" gives "a" and "b". Text made of delimiters alone gives no pieces, and
    // without delimiters the whole text is one piece.
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return pieces;
}
