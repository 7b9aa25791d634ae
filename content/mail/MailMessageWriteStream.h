// The layer a mail proxy puts in a direction while a message crosses it: it finds
// the message's end (the line holding a single dot), walks the message with the
// MIME scanner and hands each item and content piece to a handler, which the SMTP
// and POP3 streams override to choose a codec per piece. The base passes every
// byte on unchanged.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "content/mail/MimeScanner.h"

class MailMessageWriteStream : public LayeredWriteStream {
public:
    // Bytes that may wait for the scanner to see more before the message counts as
    // one it cannot follow (a header block without its blank line, say); the proxy
    // then relays the rest unchanged instead of stalling.
    static constexpr int32_t kNeedMoreLimit = 32768;

    explicit MailMessageWriteStream(WriteStream* next);

    // 0 once the message's terminator has been written, 1 accepted, 2 a message the
    // scanner cannot follow, 3 fatal.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;

    // Each handler takes its whole piece or fails with WS_FATAL.
    virtual WriteStatus WriteEnd(const char* terminator);  // the 3 bytes ".\r\n"
    virtual WriteStatus WriteContent(const char* data, int32_t length);
    virtual WriteStatus WriteItem(const char* data, int32_t length);
    virtual void OnNeedMore() {}
    virtual void OnMalformed() {}
    virtual void OnFatal() {}

    const MimeScanner& Scanner() const { return m_scanner; }
    bool IsBinaryPart() const { return m_binaryPart; }
    // A binary part's body is being walked: the pieces that take a binary codec.
    bool InBinaryBody() const;

protected:
    // Writes to the next stream; a short take or a failure below is fatal.
    WriteStatus Pass(const char* data, int32_t length, bool final);

    MimeScanner m_scanner;
    // The bytes taken so far end a line (a message that is only its terminator
    // ends at once).
    bool m_atLineStart = true;
    bool m_binaryPart = false;

private:
    int32_t HeldBack(const char* data, int32_t length) const;
    void Took(const char* data, int32_t n);

    bool m_lastTookCR = false;
};
