// The WinInet cache-entry URL under which an accelerated image is kept: the URL
// up to its third "/", the pipeline CRC-32 of the URL up to the query after it in
// lower-case hexadecimal, and ".ext".
#pragma once

// A TransientString, or null.
char* MakeCacheEntryUrl(const char* url, int length);
