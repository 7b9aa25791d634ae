// Checks a site name the user wants excluded from acceleration, normalising it
// in place: trimmed, lower-cased and without one known prefix ("http://",
// "www." ...). Portable.
#pragma once

#include <set>
#include <string>

namespace Ui {

class CURLValidator {
public:
    static constexpr size_t kMaxLength = 256;

    // prefixList: the known prefixes, ";"-separated (the resource library's list).
    CURLValidator(std::string& text, const std::string& prefixList);
    virtual ~CURLValidator() = default;

    // True when the text, after normalising, names a site.
    bool Check();

private:
    bool CutPrefix();

    std::string& m_text;
    std::set<std::string> m_prefixes;  // ordered by bytes
};

}  // namespace Ui
