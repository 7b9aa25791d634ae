// Checks a site name the user wants excluded from acceleration, normalising it
// in place: trimmed, lower-cased, reduced to its host when it is a pasted
// address, and without one known prefix ("www." ...). A refused text keeps the
// reason, so the user can be told which rule it broke. Portable.
#pragma once

#include <set>
#include <string>

namespace Ui {

// Why a text names no site.
enum class SiteFault {
    None,
    NoName,       // nothing left of it (blank, or an address without a host)
    TooLong,      // more than the maximum length
    TwoPrefixes,  // a second known prefix after the one cut (Detail: that prefix)
    NoDot,
    DotAtEdge,    // starts or ends with a dot
    TwoDots,      // two dots in a row
    Character,    // not a letter, digit, dot or hyphen (Detail: the character)
    Hyphen,       // a hyphen first, last or beside a dot
};

class CURLValidator {
public:
    static constexpr size_t kMaxLength = 256;

    // prefixList: the known prefixes, ";"-separated (the resource library's list).
    CURLValidator(std::string& text, const std::string& prefixList);
    virtual ~CURLValidator() = default;

    // True when the text, after normalising, names a site.
    bool Check();
    // After a failed check: the rule the text broke, and what it names (or empty).
    SiteFault Fault() const { return m_fault; }
    const std::string& Detail() const { return m_detail; }

private:
    bool CutPrefix();
    bool Refuse(SiteFault fault, std::string detail = std::string());
    bool CheckDots();
    bool CheckCharacters();

    std::string& m_text;
    std::set<std::string> m_prefixes;  // ordered by bytes
    SiteFault m_fault = SiteFault::None;
    std::string m_detail;
};

}  // namespace Ui
