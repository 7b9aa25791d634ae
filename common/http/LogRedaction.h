// What of an HTTP message may reach a log line: the header without the values of
// Cookie, Set-Cookie, Authorization and Proxy-Authorization, URLs (of the first line
// and of the headers that carry one) without their query (where session tokens live;
// its length stands in its place), and never a body.
#pragma once

#include <string>

#include "Shared/UrlForLog.h"

// The header lines (at most about 2000 characters), with the secret values replaced.
std::string RedactedForLog(const char* data, int length);
// The first line only (a request line or a status line).
std::string FirstLineForLog(const char* data, int length);

