// Header operations on complete headers held in memory, shared by the HTTP/1.1
// proxy and the prefetch side (status code and "X-KTL-URL" of a pushed response,
// URL and method of a browser request, the request template of the client's own
// prefetch requests, the HTTP/1.0 "Connection: close" rewrite) and the string
// helpers of the client cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class HTTPParserUtils {
public:
    enum HeaderName {
        kNone = 0,
        kHost = 1,
        kUserAgent = 2,
        kAccept = 3,
        kAcceptLanguage = 4,
        kAcceptEncoding = 5,
        kConnection = 6,
        kProxyConnection = 7,
        kKeepAlive = 8,
        kXKtlUrl = 9,
        kHeaderNameCount = 10,
    };

    static HTTPParserUtils* GetInstance();

    // The name (length bytes) against the table entry, without regard to case, over the
    // name's length: a name that is a leading part of the entry matches too.
    bool MatchHeaderName(int index, const char* text, uint32_t length) const;

private:
    HTTPParserUtils();
    const char* m_names[kHeaderNameCount];
};

// Length of the header including its empty line, 0 when there is none.
int FindHeaderEnd(const char* data, int length);

// The status code and the "X-KTL-URL" value of a response header; true when both were found.
bool GetXurlAndResCode(const char* header, int length, int* status, std::string* url);

// The request URI of a request header; *isGet is cleared (never set) for a method other than "GET".
bool GetURLFromReq(const char* request, int length, std::string* url, bool* isGet);

// The template of the client's prefetch requests, learned from a browser's request header.
// Its two placeholders (request URI and host) are filled by CreatePrefetchRequest alone.
bool PrepareRequestFormat(const char* request, int length, std::string* format);

// The header with HTTP/1.0 in its first line and at most one "Connection: close" in place of
// its connection lines; *status (when given) gets the status code of a response.
bool MakeConnectionClose(const char* header, int length, std::string* out, int* status);

// Fills the template for the URL into out (NUL-terminated, outSize bytes at least 8192);
// false for a URL that cannot stand in a request line, one without a host, or no room.
bool FillRequestTemplate(const char* format, const char* url, char* out, int outSize);

// The text after the second "/" up to the third; false with fewer than three.
bool ExtractHostName(const char* url, std::string* host);

// True when the URL can stand in a request line: no CR, LF, blank, other control byte or DEL.
bool IsSafeRequestURL(const char* url, size_t length);

// ASCII letters a to z become A to Z, in place.
void MakeUpperCase(std::string& text);
// First position of pattern in text, both upper-cased; std::string::npos when absent.
size_t FindNoCase(const std::string& text, const std::string& pattern);
bool EqualsNoCase(const std::string& a, const std::string& b);

// The client cache's form of a URL: scheme and host upper-cased, a trailing ":80" of the
// host removed, "/" appended when there is no path.
void NormalizeURL(std::string& url);

// The pieces between runs of delimiter characters, in order, empty pieces skipped.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);
