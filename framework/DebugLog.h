// The framework's one way to write a line to the debug log "dblog.txt": the
// line names its sender's component and goes to the logger component, which
// writes it only while a debug session runs.
//
//     m_log.Attach(exec, self);        // at Initialize
//     m_log.Line("AUTH server return code= ", code);
#pragma once

#include <atomic>

class IExec;
class ILogger;
struct ComponentEntry;

class DebugLog {
public:
    DebugLog() = default;
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Lines as the sender, through the logger component the executive answers for
    // "RCOM_log": looked up at each line until it answers, then kept. A found line,
    // when given, is written once, as the lookup first succeeds.
    void Attach(IExec* exec, ComponentEntry* sender, const char* foundLine = nullptr);
    // Lines as the sender through a logger at hand (the executive's, the logger's
    // own); null drops them.
    void Attach(ILogger* logger, ComponentEntry* sender);

    // "<ms>:<sender>: <text> <argument>"; a null text prints as "". Dropped while no
    // logger answers.
    void Line(const char* text, const char* argument = "") const;
    // The logger the lines go to; null while none answers.
    ILogger* Logger() const;
    ComponentEntry* Sender() const { return m_sender; }

private:
    std::atomic<IExec*> m_exec{nullptr};
    std::atomic<ComponentEntry*> m_sender{nullptr};
    const char* m_foundLine = nullptr;
    mutable std::atomic<ILogger*> m_logger{nullptr};
};
