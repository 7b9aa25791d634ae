// The canned error replies of the local proxy: chunked HTML pages that close
// the connection, with the header stream's reason as a paragraph of their own.
#pragma once

#include <cstdint>

class Buffer;

enum CannedPageKind : int32_t {
    CP_BAD_REQUEST = 2,       // "400 Bad Request"
    CP_METHOD_NOT_ALLOWED = 3, // "405 Method Not Allowed" (4 too)
    CP_BAD_GATEWAY = 5,       // "502 Bad Gateway"
};

// Appends the page of the kind to the buffer. The reason (NUL-terminated, may
// be null or empty) is outside text: it is HTML-escaped into its own chunk.
// False when the buffer could not take it all.
bool WriteCannedErrorPage(Buffer* into, int32_t kind, const char* reason);
