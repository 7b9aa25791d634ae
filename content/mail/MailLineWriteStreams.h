// Line trackers of the mail proxies. One sits in each direction of a POP3 or SMTP
// dialogue, passes whole lines on (commands through the shared channel-B
// compressor), and answers 0 where the proxy must act: a command has been passed
// (POP3), a message follows (a positive RETR or TOP reply, an SMTP go-ahead).
// An answer of 2 tells the proxy the dialogue turned into something the trackers
// cannot follow (TLS, an over-long line): it then relays bytes unchanged.
#pragma once

#include <cstdint>

#include "common/core/Containers.h"
#include "common/core/Stream.h"

enum ResponseType : int32_t {
    RT_SingleLine = 0,
    RT_Message = 1,    // RETR, TOP
    RT_MultiLine = 2,  // CAPA; LIST or UIDL without an argument
    RT_TLSStart = 3,   // STLS
};

// The part every tracker shares: the line-length rule and passing lines on.
class MailLineWriteStream : public LayeredWriteStream {
public:
    static constexpr int32_t kMaxLine = 2048;  // bytes a line may wait for its CR LF

    enum Direction : uint32_t { kCommands = 0, kReplies = 1 };

    MailLineWriteStream(WriteStream* next, uint32_t direction, bool compress);

    uint32_t GetDirection() const { return m_direction; }

protected:
    // The answer for a write that holds no CR LF.
    static WriteStatus NoLine(int32_t length, bool final);
    // Passes data as one final write (through channel B when compressing); sets
    // taken. 2 or 3 when the stream below failed, else 1.
    WriteStatus PassOn(const char* data, int32_t length, int32_t* taken);

    uint32_t m_direction;
    bool m_compress;
    bool m_greetingPending = true;
};

class POP3LineWriteStream : public MailLineWriteStream {
public:
    // A multi-line reply held back waiting for its terminator goes on in part past this.
    static constexpr int32_t kMultiLineHold = 4096;

    POP3LineWriteStream(WriteStream* next, uint32_t direction, bool compress);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;

    // Reply tracker: the kind of reply the command just passed expects.
    void ExpectReply(ResponseType kind);
    // Reply tracker taken up again after relaying unchanged: nothing is expected.
    void Reset();
    // Command tracker: the kind of the command it passed last.
    ResponseType LastCommandKind() const { return m_lastKind; }
    bool TLSAccepted() const { return m_tlsAccepted; }
    uint32_t EarlyReplies() const { return m_earlyReplies; }
    int32_t QueuedReplies() const { return m_expected.Count(); }

    static ResponseType Classify(const char* line, int32_t length);

private:
    WriteStatus WriteReply(const char* data, int32_t length, int32_t lineEnd, int32_t* written);
    void Dequeue();

    ResponseType m_lastKind = RT_SingleLine;
    uint32_t m_earlyReplies = 0;
    LinkedList<int32_t> m_expected;
    bool m_inMultiLine = false;
    bool m_tlsAccepted = false;
};

class SMTPLineWriteStream : public MailLineWriteStream {
public:
    SMTPLineWriteStream(WriteStream* next, uint32_t direction, bool compress);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;

    // The command tracker tells the reply tracker when STARTTLS went out: only the
    // reply to it can start TLS.
    void SetReplyPeer(SMTPLineWriteStream* replies) { m_replyPeer = replies; }
    void StartTLSSent() { m_startTLSPending = true; }
    bool StartTLSPending() const { return m_startTLSPending; }

private:
    WriteStatus ExamineReplies(const char* data, int32_t length);

    SMTPLineWriteStream* m_replyPeer = nullptr;
    bool m_startTLSPending = false;
};
