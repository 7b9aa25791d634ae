/*
 * Builds the HTML error replies piece by piece in an output buffer. The head picked by kind
 * carries the HTTP header and a first chunk that stops inside an open paragraph, the reason fills
 * that paragraph as a second chunk, and the closing text ends both the HTML and the chunked body.
 * The chunk sizes inside the fixed texts are typed in by hand, so a text and its size must change
 * together.
 */
#include "common/http/HTTPErrorPages.h"

#include <cstdio>
#include <cstring>

#include "common/core/Buffer.h"

namespace {

const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
    "b4\r\n<HTML>\r\n<HEAD><TITLE>400 Bad Request</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
    "<H2>400 Bad Request</H2>\r\n<P>The HTTP request that was submitted is invalid or malformed.</P>\r\n<P>\r\n";

const char kMethodNotAllowed[] =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD, POST, PUT, BDELETE, BMOVE, BPROPFIND, BPROPPATCH, COPY, "
    "DELETE, LOCK, MKCOL, MOVE, NOTIFY, POLL, PROPFIND, PROPPATCH, SEARCH, SUBSCRIBE, UNLOCK, UNSUBSCRIBE\r\n"
    "Connection: close\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
    "b9\r\n<HTML>\r\n<HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
    "<H2>405 Method Not Allowed</H2>\r\n<P>The specified HTTP request method is not supported.</P>\r\n<P>\r\n";

const char kBadGateway[] =
    "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
    "13c\r\n<HTML><HEAD><TITLE>502 Bad Gateway</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
    "<H2>502 Bad Gateway</H2>\r\n<P>An invalid or malformed response was received from the remote web server. Try "
    "again later, or if possible, contact the administrator of the web site you were trying to access and report "
    "the problem.</P>\r\n<P>\r\n";

const char kClosing[] = "1d\r\n</P>\r\n</FONT></BODY></HTML>\r\n\r\n0\r\n\r\n";

// These totals leave out the terminating NUL. The 400 page adds up as 100 bytes of HTTP header, 4
// for the size line, b4 = 180 bytes of HTML up to the opening of the last paragraph, and 2 for the
// line end that closes the chunk: 286.
static_assert(sizeof kBadRequest - 1 == 286, "400 page head");
static_assert(sizeof kMethodNotAllowed - 1 == 474, "405 page head");
static_assert(sizeof kBadGateway - 1 == 423, "502 page head");
static_assert(sizeof kClosing - 1 == 40, "page end");

// The entity for a byte that must not stand in HTML as it is, or null.
const char* Entity(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        default: return nullptr;
    }
}

size_t EscapedLength(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p; ++p) n += Entity(*p) ? strlen(Entity(*p)) : 1;
    return n;
}

// An empty run, as before a reason that starts with an escaped character, counts as success
// without a call to the buffer.
bool Append(Buffer* into, const char* data, size_t n) {
    return n == 0 || into->Append(data, static_cast<int32_t>(n));
}

}  // namespace

bool WriteCannedErrorPage(Buffer* into, int32_t kind, const char* reason) {
    bool ok = true;
    switch (kind) {
        case CP_BAD_REQUEST: ok = Append(into, kBadRequest, sizeof kBadRequest - 1); break;
        case CP_METHOD_NOT_ALLOWED:
        case 4: ok = Append(into, kMethodNotAllowed, sizeof kMethodNotAllowed - 1); break;
        case CP_BAD_GATEWAY: ok = Append(into, kBadGateway, sizeof kBadGateway - 1); break;
        default: break;
    }
    if (reason && *reason) {
        char size[24];
        // The size line comes before the data, so the escaped length is worked out first: a&b goes
        // out as 1 + 5 + 1 = 7 bytes and the line reads 7.
        snprintf(size, sizeof size, "%lx\r\n", static_cast<unsigned long>(EscapedLength(reason)));
        ok = Append(into, size, strlen(size)) && ok;
        const char* run = reason;
        for (const char* p = reason;; ++p) {
            const char* entity = *p ? Entity(*p) : nullptr;
            if (!*p || entity) {
                // Append stands before ok in the expression, so the remaining pieces are still
                // tried after a failure, while ok keeps the failure for the result.
                ok = Append(into, run, static_cast<size_t>(p - run)) && ok;
                if (!*p) break;
                ok = Append(into, entity, strlen(entity)) && ok;
                run = p + 1;
            }
        }
        ok = Append(into, "\r\n", 2) && ok;
    }
    return Append(into, kClosing, sizeof kClosing - 1) && ok;
}
