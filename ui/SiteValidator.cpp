#include "ui/SiteValidator.h"

#include <utility>

#include "ui/SettingsLogic.h"

namespace Ui {

namespace {

bool IsBlank(char c) { return c == ' '; }

void Trim(std::string& text) {
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    text.erase(0, first);
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) --end;
    text.erase(end);
}

void ToLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool DotsAreSound(const std::string& text) {
    if (text.find('.') == std::string::npos) return false;
    if (text.front() == '.' || text.back() == '.') return false;
    return text.find("..") == std::string::npos;
}

bool CharactersAreSound(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (IsAsciiAlnum(c) || c == '.') continue;
        if (c != '-') return false;
        if (i == 0 || i + 1 == text.size()) return false;
        if (text[i - 1] == '.' || text[i + 1] == '.') return false;
    }
    return true;
}

}  // namespace

CURLValidator::CURLValidator(std::string& text, const std::string& prefixList) : m_text(text) {
    for (std::string& prefix : SplitSites(prefixList)) m_prefixes.insert(std::move(prefix));
}

// Cuts the first prefix of the walk the text starts with; false when what is left
// starts with a later prefix of the walk as well.
bool CURLValidator::CutPrefix() {
    bool cut = false;
    for (const std::string& prefix : m_prefixes) {
        if (m_text.compare(0, prefix.size(), prefix) != 0) continue;
        if (cut) return false;
        m_text.erase(0, prefix.size());
        cut = true;
    }
    return true;
}

bool CURLValidator::Check() {
    Trim(m_text);
    ToLower(m_text);
    if (m_text.empty() || m_text.size() > kMaxLength) return false;
    if (!CutPrefix()) return false;
    if (m_text.empty()) return false;
    return DotsAreSound(m_text) && CharactersAreSound(m_text);
}

}  // namespace Ui
