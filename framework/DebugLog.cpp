/*
 * Passes log lines to a logger that is either given directly or looked up through the executive
 * when a line is written. Line asks Logger each time, and the first logger found is kept in
 * m_logger.
 */
#include "framework/DebugLog.h"

#include "framework/IExec.h"
#include "framework/ILogger.h"

// m_exec is stored last: a thread that sees the new executive in Logger then also sees the new
// sender and found line.
void DebugLog::Attach(IExec* exec, ComponentEntry* sender, const char* foundLine) {
    m_logger = nullptr;
    m_sender = sender;
    m_foundLine = foundLine;
    m_exec = exec;
}

void DebugLog::Attach(ILogger* logger, ComponentEntry* sender) {
    m_exec = nullptr;
    m_sender = sender;
    m_foundLine = nullptr;
    m_logger = logger;
}

ILogger* DebugLog::Logger() const {
    ILogger* logger = m_logger;
    IExec* exec = m_exec;
    if (!logger && exec) {
        void* found = nullptr;
        if (exec->LookupInterface("RCOM_log", "ILogger", &found) == kRComOk && found) {
            ILogger* none = nullptr;
            // Of threads that find it at once, one writes the found line.
            if (m_logger.compare_exchange_strong(none, static_cast<ILogger*>(found)) && m_foundLine)
                static_cast<ILogger*>(found)->Log(m_sender, m_foundLine, "");
            logger = static_cast<ILogger*>(found);
        }
    }
    return logger;
}

void DebugLog::Line(const char* text, const char* argument) const {
    if (ILogger* logger = Logger()) logger->Log(m_sender, text ? text : "", argument);
}
