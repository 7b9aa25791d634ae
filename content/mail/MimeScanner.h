// Walks a mail message as it streams past and cuts it into items (header blocks,
// boundary lines, the last piece of a body) and content pieces (body bytes that
// may be followed by more), so the message streams can send each by the right
// codec. The caller consumes exactly the length each item or content result gives
// and presents the rest again, with more data, on its next call.
#pragma once

#include <cstdint>

#include "common/core/Containers.h"

// A stack of TransientStrings over the engine's list; it frees what it holds.
class TransientStringStack {
public:
    TransientStringStack() = default;
    ~TransientStringStack();
    TransientStringStack(const TransientStringStack&) = delete;
    TransientStringStack& operator=(const TransientStringStack&) = delete;

    // Takes ownership of s; false (s freed) when no node can be had.
    bool Push(char* s);
    const char* Top() const;  // null when empty
    void Pop();
    void Clear();
    int32_t Count() const { return m_list.Count(); }
    bool IsEmpty() const { return m_list.IsEmpty(); }

private:
    struct Entry : public Object {
        explicit Entry(char* s) : text(s) {}
        ~Entry() override;
        char* text;
    };
    LinkedList<Entry> m_list;
};

class MimeScanner {
public:
    enum Result : int32_t {
        kComplete = 0,     // the message ended
        kItem = 1,         // an item of ItemLength() bytes ends here
        kContent = 2,      // ItemLength() bytes of content; more may follow
        kNeedMore = 3,
        kMalformed = 4,
        kOutOfMemory = 5,
    };

    enum State : int32_t {
        kMessageHeaders = 0,     // message headers expected
        kHeadersParsed = 1,      // headers of the message or of an embedded message parsed
        kLeafBody = 2,           // content of a leaf body (message or embedded message)
        kPreamble = 3,           // preamble of a multipart body
        kPartHeaders = 4,        // boundary line passed: part headers expected
        kPartHeadersParsed = 5,  // part headers parsed
        kLeafPart = 6,           // content of a leaf part
        kClosingPassed = 7,      // closing boundary line passed
        kAfterClosing = 8,       // epilogue, or the rest of an enclosing part
        kEnd = 9,
    };

    MimeScanner() = default;
    MimeScanner(const MimeScanner&) = delete;
    MimeScanner& operator=(const MimeScanner&) = delete;

    // final: data runs to the end of the message.
    int32_t Scan(const char* data, int32_t length, bool final);

    int32_t ItemLength() const { return m_itemLength; }
    int32_t GetState() const { return m_state; }
    int32_t LastResult() const { return m_lastResult; }
    // Type of the innermost entity (as normalised from its Content-Type), null when none.
    const char* CurrentType() const { return m_types.Top(); }
    const char* CurrentBoundary() const { return m_boundaries.Top(); }

    // Anything but text and script travels as a binary part.
    static bool IsBinaryType(const char* type);

private:
    int32_t Step(const char* d, int32_t n, bool final, int32_t* next);
    int32_t OpeningOrClosing(const char* d, int32_t n, int32_t* next);
    int32_t ParseHeaders(const char* d, int32_t n, const char* defaultType);
    int32_t PartHeaders(const char* d, int32_t n);
    int32_t ScanBody(const char* d, int32_t n);
    int32_t FindOpeningLine(const char* d, int32_t n);
    int32_t BoundaryLine(const char* d, int32_t n, bool closing);
    int32_t CheckEnd(int32_t n);
    int32_t Item(int32_t length, int32_t result);
    bool PushCopy(TransientStringStack* stack, const char* s, int32_t n);
    static int32_t NextLineStart(const char* d, int32_t n, int32_t from);
    void Consumed(const char* d, int32_t n);
    void Enter(int32_t state);

    int32_t m_lastResult = kItem;
    int32_t m_state = kMessageHeaders;
    int32_t m_itemLength = -1;
    TransientStringStack m_boundaries;
    TransientStringStack m_types;
    TransientStringStack m_defaultTypes;
    // The bytes consumed so far end a line: boundaries count only at a line start.
    bool m_atLineStart = true;
    bool m_lastConsumedCR = false;
    // The pops that close a multipart run once, on the first scan after its closing line.
    bool m_closingPending = false;
};
