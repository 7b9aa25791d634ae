// Logs "solvane - Entering NAME" now and "solvane - Leaving NAME" at the scope's
// end: the brackets of the dialer's mode around its handlers. Portable.
#pragma once

#include <string>

#include "client/hooks/ClientLog.h"

class ScopeLog {
public:
    explicit ScopeLog(const char* name) : m_name(name) {
        if (m_name) ClientLog(std::string("solvane - Entering ") + m_name);
    }
    ~ScopeLog() {
        if (m_name) ClientLog(std::string("solvane - Leaving ") + m_name);
    }
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

private:
    const char* m_name;  // null: no brackets
};
