/*
 * Builds, chains and logs the exceptions, and turns system error codes into text. An exception
 * holds a message, a trace that grows through AddLocation and an optional cloned cause; ToString
 * joins them and Log hands the result to the logger. The derived constructors mostly just compose
 * m_message, through CheckText for failed checks and CallText for failed system calls.
 */
#include "Shared/Ex/Exception.h"

#include <windows.h>
#include <cstdlib>

#include "Shared/Ex/Logger.h"

namespace Ex {

std::string FormatLocation(const char* sourceFile, const char* function, int line) {
    return std::string(function) + " (" + sourceFile + ":" + std::to_string(line) + ")";
}

// Cloning lets the cause be a local variable of the throwing function, which is gone once the
// stack unwinds. Null means no cause.
Exception::Exception(const Exception* cause) {
    if (cause) m_cause = cause->Clone();
}

Exception::~Exception() = default;

// Recurses through the causes, so the outermost exception comes first and each deeper one follows
// after "Caused by: ".
std::string Exception::ToString() const {
    std::string text = GetName() + " : " + m_message + m_trace;
    if (m_cause) text += "\nCaused by: " + m_cause->ToString();
    return text;
}

void Exception::AddLocation(const char* sourceFile, const char* function, int line) {
    // Put in front, so the location added last is listed first.
    m_trace.insert(0, "\n    at " + FormatLocation(sourceFile, function, line));
}

void Exception::Log(const std::string& context) const {
    Logger::GetLogger()->Log(context + "\n" + ToString());
}

// Meant for destructors and other places that must not throw. An exception leaving a noexcept
// function would end the process, so a failure to log is dropped.
void Exception::LogNoThrow(const char* context) const noexcept {
    try {
        Log(context);
    } catch (...) {
    }
}

void LogNoThrow(const std::exception& e, const char* context) noexcept {
    try {
        // Only the what() text is carried over; the original exception type is not recorded.
        StlException(e.what(), nullptr).Log(context);
    } catch (...) {
    }
}

static std::string CheckText(const char* kind, const std::string& expression, const char* sourceFile,
                             const char* function, int line) {
    return std::string(kind) + "( \"" + expression + "\" ) failed at " + FormatLocation(sourceFile, function, line);
}

Assert::Assert(const std::string& expression, const char* sourceFile, const char* function, int line,
               const Exception* cause)
    : ProgrammerException(cause) {
    m_message = CheckText("Assert", expression, sourceFile, function, line);
}

Precondition::Precondition(const std::string& expression, const char* sourceFile, const char* function, int line,
                           const Exception* cause)
    : ProgrammerException(cause) {
    m_message = CheckText("Precondition", expression, sourceFile, function, line);
}

StlException::StlException(const std::string& text, const Exception* cause) : NamedException(cause) {
    m_message = "STL Exception \"" + text + "\"";
}

CantOpenLogFileException::CantOpenLogFileException(const std::string& path, uint32_t openMode, const Exception* cause)
    : NamedException(cause) {
    m_message = "Log file path: \"" + path + "\", open mode: " + std::to_string(openMode);
}

}  // namespace Ex

namespace Win32 {

std::string GetErrorText(uint32_t errorCode) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are supplied
    // for placeholders such as %1. A code without a system text gives an empty string.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, errorCode, LANG_USER_DEFAULT, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer) text.assign(buffer, n);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

FormattedException::~FormattedException() = default;

// Shared by the Win32 and Winsock exceptions, since the system message table covers both kinds of
// code. A failed connect reads "Call to connect failed with (10013) " and then the system's text.
static std::string CallText(const std::string& function, uint32_t code) {
    return "Call to " + function + " failed with (" + std::to_string(code) + ") " + GetErrorText(code);
}

Win32Exception::Win32Exception(const std::string& function, uint32_t errorCode, const Ex::Exception* cause)
    : FormattedException(errorCode, cause) {
    m_message = CallText(function, errorCode);
}

}  // namespace Win32

namespace Wsa {

WsaException::WsaException(const std::string& function, uint32_t wsaError, const Ex::Exception* cause)
    : Win32::FormattedException(wsaError, cause), m_wsaError(wsaError) {
    m_message = Win32::CallText(function, wsaError);
}

}  // namespace Wsa

namespace Crt {

ErrnoException::ErrnoException(const std::string& function, int errnoValue, const Ex::Exception* cause)
    : Ex::NamedException(cause), m_errno(errnoValue) {
    m_message = "Call to " + function + " failed with errno (" + std::to_string(errnoValue) + ")";
    // The bounds check keeps the index inside the runtime's message table; a code outside it is
    // reported by number alone.
    if (errnoValue >= 0 && errnoValue < _sys_nerr) m_message += std::string(" \"") + _sys_errlist[errnoValue] + "\"";
}

}  // namespace Crt

namespace Mem {

CantAllocateMemoryException::CantAllocateMemoryException(uint32_t size, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't allocate " + std::to_string(size) + " bytes.";
}

}  // namespace Mem
