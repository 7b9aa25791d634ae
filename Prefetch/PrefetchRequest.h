// The client's own prefetch request for a URL: the learned template filled in,
// made conditional on what the client cache already holds.
#pragma once

// Fills the template for the URL into out (NUL-terminated, outSize bytes at least
// 8192), with "If-Modified-Since" when the cache holds the URL with a date.
bool CreatePrefetchRequest(const char* format, const char* url, char* out, int outSize);
