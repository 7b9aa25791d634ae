// The message streams of the tunneled mail proxies. Toward the server the SMTP
// stream sends header blocks, boundary lines and the terminator through the
// shared channel-B compressor, text through channel C, and the body of a binary
// part as bzip2 data with its line feeds escaped, in plain data packets followed
// by a plain CR LF. Toward the mail client the POP3 stream turns such a binary
// body back into the original bytes (the tunnel reader has undone the channel
// compression already); everything else reaches the client as it arrives.
#pragma once

#include <cstdint>

#include "content/mail/MailMessageWriteStream.h"

class BUnzip2WriteStream;
class BZip2WriteStream;
class LFEscapeWriteStream;
class LFUnescapeWriteStream;
class TunnelWriteStream;

// What a piece is, for choosing its codec.
enum MailPieceKind : int32_t { kMailItem = 1, kMailContent = 2 };

class SMTPMessageWriteStream : public MailMessageWriteStream {
public:
    // next: the channel's tunnel writer (or none yet: the proxy places it above).
    explicit SMTPMessageWriteStream(WriteStream* next);
    ~SMTPMessageWriteStream() override;

    WriteStatus WriteEnd(const char* terminator) override;
    WriteStatus WriteContent(const char* data, int32_t length) override;
    WriteStatus WriteItem(const char* data, int32_t length) override;
    void OnMalformed() override;
    void OnFatal() override;

    // False when the codec could not be made.
    virtual bool SelectCodec(int32_t kind);
    virtual void ReleaseCodec(int32_t kind);
    virtual void BeginLineCompression();
    virtual void EndLineCompression();

private:
    enum Hooked { kNothing, kChannelCompressor, kBinaryChain };

    void ToPlainPackets();

    BZip2WriteStream* m_bzip2 = nullptr;
    LFEscapeWriteStream* m_escape = nullptr;
    Hooked m_hooked = kNothing;
};

class POP3MessageWriteStream : public MailMessageWriteStream {
public:
    explicit POP3MessageWriteStream(WriteStream* next);
    ~POP3MessageWriteStream() override;

    WriteStatus WriteContent(const char* data, int32_t length) override;
    WriteStatus WriteItem(const char* data, int32_t length) override;

    virtual bool SelectCodec(int32_t kind);
    virtual void ReleaseCodec(int32_t kind);

private:
    // The bytes of a binary body's piece that belong to the escaped data: not the
    // CR LF that ends it (no part of the compressed stream). -1 when the piece breaks
    // the form (a line feed inside the data, bytes after its end).
    int32_t EscapedPart(const char* data, int32_t length);

    LFUnescapeWriteStream* m_unescape = nullptr;
    BUnzip2WriteStream* m_bunzip2 = nullptr;
    bool m_hooked = false;
    bool m_partEnded = false;  // the CR LF after the escaped data has come
};
