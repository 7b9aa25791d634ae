// The exception family of the foundation library and the framework.
//
// An exception carries its message, a location trace that grows while it is
// passed outward (outermost passer first) and an optional cause held in
// shared ownership. Thrown by value, caught by reference:
//
//     try { ... }
//     EX_PASS_ON("FileSys::File::GetSizeInBytes")
//
// Light on purpose: no <windows.h>.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// The source file name that locations print: the bare file name.
#if defined(__FILE_NAME__)
#define EX_SOURCE_FILE __FILE_NAME__
#else
#define EX_SOURCE_FILE __FILE__
#endif

// Throws Ex::Precondition when the condition is false; func is the qualified name of the checking function.
#define EX_PRECONDITION(condition, func)                                              \
    do {                                                                              \
        if (!(condition)) throw ::Ex::Precondition(#condition, EX_SOURCE_FILE, func, __LINE__, nullptr); \
    } while (0)

#define EX_ASSERT(condition, func)                                                    \
    do {                                                                              \
        if (!(condition)) throw ::Ex::Assert(#condition, EX_SOURCE_FILE, func, __LINE__, nullptr); \
    } while (0)

// Closes a try block of a public operation: adds the operation's location and rethrows.
#define EX_PASS_ON(func)                                                              \
    catch (::Ex::Exception & ex_passing_) {                                           \
        ex_passing_.AddLocation(EX_SOURCE_FILE, func, __LINE__);                      \
        throw;                                                                        \
    }

// The members every concrete exception class repeats.
#define EX_EXCEPTION_MEMBERS(Class, Name)                                             \
    std::string GetName() const override { return Name; }                            \
    std::shared_ptr<::Ex::Exception> Clone() const override { return std::make_shared<Class>(*this); }

namespace Ex {

// "Func (file:line)"
std::string FormatLocation(const char* sourceFile, const char* function, int line);

class Exception {
public:
    virtual ~Exception();
    virtual std::string GetName() const = 0;
    virtual std::shared_ptr<Exception> Clone() const = 0;

    // Name, " : ", message, trace, then "\nCaused by: " and the cause's own text.
    std::string ToString() const;
    void AddLocation(const char* sourceFile, const char* function, int line);

    // Hands context + "\n" + ToString() to the current logger; the logger's exceptions pass on.
    void Log(const std::string& context) const;
    // Log inside a catch-all: for destructors and thread entries.
    void LogNoThrow(const char* context) const noexcept;

    const std::string& Message() const { return m_message; }
    const std::string& Trace() const { return m_trace; }
    const std::shared_ptr<Exception>& Cause() const { return m_cause; }

protected:
    explicit Exception(const Exception* cause);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    std::string m_message;   // written whole by the most derived constructor

private:
    std::shared_ptr<Exception> m_cause;
    std::string m_trace;
};

class NamedException : public Exception {
public:
    explicit NamedException(const Exception* cause) : Exception(cause) {}
    EX_EXCEPTION_MEMBERS(NamedException, "NamedException")
};

class ProgrammerException : public Exception {
public:
    explicit ProgrammerException(const Exception* cause) : Exception(cause) {}
    EX_EXCEPTION_MEMBERS(ProgrammerException, "ProgrammerException")
};

// "Assert( "expr" ) failed at Func (file:line)"
class Assert : public ProgrammerException {
public:
    Assert(const std::string& expression, const char* sourceFile, const char* function, int line,
           const Exception* cause);
    EX_EXCEPTION_MEMBERS(Assert, "Assert")
};

// "Precondition( "expr" ) failed at Func (file:line)"
class Precondition : public ProgrammerException {
public:
    Precondition(const std::string& expression, const char* sourceFile, const char* function, int line,
                 const Exception* cause);
    EX_EXCEPTION_MEMBERS(Precondition, "Precondition")
};

// A standard-library exception, wrapped with its text.
class StlException : public NamedException {
public:
    StlException(const std::string& text, const Exception* cause);
    EX_EXCEPTION_MEMBERS(StlException, "StlException")
};

// Open mode bits printed by CantOpenLogFileException.
enum OpenMode : uint32_t { kOpenOut = 2, kOpenAppend = 8, kOpenTruncate = 16 };

class CantOpenLogFileException : public NamedException {
public:
    CantOpenLogFileException(const std::string& path, uint32_t openMode, const Exception* cause);
    EX_EXCEPTION_MEMBERS(CantOpenLogFileException, "CantOpenLogFileException")
};

}  // namespace Ex

namespace Win32 {

// The system's text for an error code, trailing CR/LF removed; empty when it has none.
std::string GetErrorText(uint32_t errorCode);

// Base of the exceptions that carry a system error code.
class FormattedException : public Ex::NamedException {
public:
    ~FormattedException() override = 0;
    uint32_t GetErrorCode() const { return m_errorCode; }

protected:
    FormattedException(uint32_t errorCode, const Ex::Exception* cause)
        : Ex::NamedException(cause), m_errorCode(errorCode) {}
    FormattedException(const FormattedException&) = default;

private:
    uint32_t m_errorCode;
};

// "Call to F failed with (code) system text"
class Win32Exception : public FormattedException {
public:
    Win32Exception(const std::string& function, uint32_t errorCode, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(Win32Exception, "Win32Exception")
};

}  // namespace Win32

namespace Wsa {

class WsaException : public Win32::FormattedException {
public:
    WsaException(const std::string& function, uint32_t wsaError, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(WsaException, "WsaException")
    uint32_t GetWsaError() const { return m_wsaError; }

private:
    uint32_t m_wsaError;
};

}  // namespace Wsa

namespace Crt {

// "Call to F failed with errno (n)" and, for a number in the runtime's table, " "text"".
class ErrnoException : public Ex::NamedException {
public:
    ErrnoException(const std::string& function, int errnoValue, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(ErrnoException, "ErrnoException")
    int GetErrno() const { return m_errno; }

private:
    int m_errno;
};

}  // namespace Crt

namespace Mem {

// "Can't allocate N bytes."
class CantAllocateMemoryException : public Ex::NamedException {
public:
    CantAllocateMemoryException(uint32_t size, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantAllocateMemoryException, "CantAllocateMemoryException")
};

}  // namespace Mem

namespace Ex {
// Wraps a standard exception in an StlException (no cause) and logs it; never throws.
void LogNoThrow(const std::exception& e, const char* context) noexcept;
}  // namespace Ex

// Ends an exception's journey in a destructor: logs an Ex::Exception or a wrapped
// standard exception with the context and drops it.
#define EX_END_JOURNEY_NOTHROW(context)                                               \
    catch (::Ex::Exception & ex_ending_) {                                            \
        ex_ending_.LogNoThrow(context);                                               \
    }                                                                                 \
    catch (std::exception & ex_ending_std_) {                                         \
        ::Ex::LogNoThrow(ex_ending_std_, context);                                    \
    }
