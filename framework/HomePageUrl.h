// The user's start page as the log-in request carries it: after the system's
// canonical form, the characters that separate the request's and the manifests'
// fields ("|^;<>&") become "%" and two lower-case hexadecimal digits. Portable.
#pragma once

#include <cstddef>
#include <string>

// The request's field takes 1023 characters, four of them kept spare: the text
// stops before an escaped or plain character would pass that.
constexpr size_t kHomePageFieldSize = 1023;
constexpr size_t kHomePageSpare = 4;

std::string EscapeHomePageUrl(const std::string& canonical);
