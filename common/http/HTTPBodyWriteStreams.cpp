/*
 * Frames HTTP bodies in four write layers: until close, counted length, chunked output and chunked
 * input. Each passes body bytes to m_next and reports in written how many of the caller's bytes it
 * took; the caller presents the rest again. The layers answer WS_COMPLETE when their body ends,
 * except the chunk writer, which hands on the answer from below. m_ended stops a repeated empty
 * final write from ending a body twice, and m_closing keeps close-on-end from calling Close again.
 * Chunk output needs StartBatchWrites, BatchWrite and CommitBatchWrites in that order, while the
 * dechunking layer refuses batches.
 */
#include "common/http/HTTPBodyWriteStreams.h"

#include <cstdio>

#include "common/http/HTTPChunkParser.h"
#include "common/http/HttpLog.h"

namespace {

const char kSource[] = "HTTPBodyWriteStreams.cpp";
// Reserves room for a size line before the size is known: eight characters for hex digits, enough
// for 7fffffff, and the line end. The length must stay equal to kSizeLineLength, because the real
// line overwrites it in place.
const char kPlaceholder[] = "XXXXXXXX\r\n";
const int32_t kSizeLineLength = 10;
const char kLastChunk[] = "0\r\n\r\n";
// Stands in for a null data pointer, so that the stream below gets a valid address even for an
// empty write.
const char kEmpty[1] = {0};

}  // namespace

// ---------------------------------------------------------------- until close

HTTPCloseWriteStream::HTTPCloseWriteStream(WriteStream* next, const HTTPCloseWriteStreamConfig* config)
    : LayeredWriteStream(next), m_closeOnEnd(config ? config->closeOnEnd : 0) {
    HTTP_LOG(kLogTrace, kSource, "HTTPCloseWriteStream created");
}

HTTPCloseWriteStream::~HTTPCloseWriteStream() { HTTP_LOG(kLogTrace, kSource, "HTTPCloseWriteStream destroyed"); }

bool HTTPCloseWriteStream::Close(int32_t reason) {
    // Set before the base class closes, so that a final write arriving during the close does not
    // start a second one from the end-of-body code.
    m_closing = 1;
    return LayeredWriteStream::Close(reason);
}

WriteStatus HTTPCloseWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_ended && final && length <= 0) {
        *written = 0;
        return WS_ACCEPTED;
    }
    const WriteStatus r = m_next->Write(data, length, final, written);
    // What the stream below did not take comes again: the body has not ended yet.
    if ((r == WS_ACCEPTED && final && *written >= length) || r == WS_COMPLETE) {
        // Set before Close, so an empty final write that comes back while closing is answered
        // above and not passed down again.
        m_ended = 1;
        if (m_closeOnEnd && !m_closing) Close(0);
        return WS_COMPLETE;
    }
    return r;
}

WriteStatus HTTPCloseWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_ended && final && length <= 0) {
        *written = 0;
        return WS_ACCEPTED;
    }
    const WriteStatus r = m_next->BatchWrite(data, length, final, written);
    if (r == WS_ACCEPTED && final && *written >= length) {
        // The batch is not committed yet, so closing here would come before the body's last bytes
        // are handed over. CommitBatchWrites does it instead.
        m_endPending = 1;
        m_ended = 1;
        return WS_COMPLETE;
    }
    return r;
}

void HTTPCloseWriteStream::CommitBatchWrites() {
    // The commit must come before Close, or the batched end of the body would still be waiting
    // when the connection closes.
    m_next->CommitBatchWrites();
    if (m_closeOnEnd && !m_closing && m_endPending) Close(0);
    m_endPending = 0;
}

// ---------------------------------------------------------------- Content-Length

HTTPContentLengthWriteStream::HTTPContentLengthWriteStream(WriteStream* next,
                                                           const HTTPContentLengthWriteStreamConfig* config)
    : LayeredWriteStream(next),
      m_remaining(config && config->length <= 0x7FFFFFFFu ? static_cast<int32_t>(config->length) : 0x7FFFFFFF),
      m_length(m_remaining),
      m_closeOnEnd(config ? config->closeOnEnd : 0) {
    // Without a config the body has length zero: the first write takes nothing, passes an empty
    // final write down and answers WS_COMPLETE.
    if (!config) m_remaining = m_length = 0;
    HTTP_LOG(kLogTrace, kSource, "HTTPContentLengthWriteStream created");
}

HTTPContentLengthWriteStream::~HTTPContentLengthWriteStream() {
    HTTP_LOG(kLogTrace, kSource, "HTTPContentLengthWriteStream destroyed");
}

bool HTTPContentLengthWriteStream::Close(int32_t reason) {
    m_closing = 1;
    return LayeredWriteStream::Close(reason);
}

WriteStatus HTTPContentLengthWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    return WriteBody(data, length, final, written, false);
}

WriteStatus HTTPContentLengthWriteStream::BatchWrite(const char* data, int32_t length, bool final,
                                                     int32_t* written) {
    return WriteBody(data, length, final, written, true);
}

// Serves both Write and BatchWrite. With 10 bytes remaining, a write of 12 sends 10 down as final,
// sets written to 10 and answers WS_COMPLETE; the 2 surplus bytes stay with the caller. A write of
// 4 that is not final leaves 6 remaining and answers WS_ACCEPTED.
WriteStatus HTTPContentLengthWriteStream::WriteBody(const char* data, int32_t length, bool final, int32_t* written,
                                                    bool batch) {
    *written = 0;
    if (m_ended) return WS_ACCEPTED;  // the body is whole: nothing more is taken
    if (length < 0) length = 0;
    const int32_t n = length < m_remaining ? length : m_remaining;
    // Reaching the length ends the body even when the caller did not say final.
    const bool complete = n == m_remaining;
    // A final write before the length is reached cuts the body short: the end
    // must not reach the stream below as if the body were whole.
    const bool end = final || complete;
    const bool cutShort = !complete;
    // Skips only the empty batched end that arrives while the stream is closing; the end is still
    // recorded below.
    if (!(batch && m_closing && n == 0 && m_remaining == 0 && end)) {
        int32_t took = 0;
        const bool nextFinal = end && !cutShort;
        const WriteStatus r = batch ? m_next->BatchWrite(data ? data : kEmpty, n, nextFinal, &took)
                                    : m_next->Write(data ? data : kEmpty, n, nextFinal, &took);
        if (r == WS_FATAL) return WS_FATAL;
        if (took < 0) took = 0;
        *written = took;
        // Counts what the stream below took, not what was offered, so bytes presented again are
        // not counted twice.
        m_remaining -= took;
        // The end reached the stream below, which kept part of it to be presented again.
        if (took < n && nextFinal && r != WS_COMPLETE) return WS_ACCEPTED;
    }
    // With 10 bytes remaining, a final write of 4 goes down as not final, then 6 are reported
    // missing and the write fails.
    if (end && cutShort) {
        HTTP_LOG(kLogInfo, kSource, "Content-Length input ended %ld bytes short", static_cast<long>(m_remaining));
        return WS_FATAL;
    }
    if (end) {
        m_ended = 1;
        if (m_closeOnEnd && !m_closing) Close(0);
        return WS_COMPLETE;
    }
    return WS_ACCEPTED;
}

void HTTPContentLengthWriteStream::TruncateBatch(int32_t n) {
    // Bytes withdrawn from the batch are owed again, so the count grows by the same amount.
    m_remaining += n;
    m_next->TruncateBatch(n);
}

// ---------------------------------------------------------------- chunked out

HTTPChunkWriteStream::HTTPChunkWriteStream(WriteStream* next, const HTTPChunkWriteStreamConfig* config)
    : LayeredWriteStream(next), m_closeOnEnd(config ? config->closeOnEnd : 0) {
    HTTP_LOG(kLogTrace, kSource, "HTTPChunkWriteStream created");
}

HTTPChunkWriteStream::~HTTPChunkWriteStream() { HTTP_LOG(kLogTrace, kSource, "HTTPChunkWriteStream destroyed"); }

bool HTTPChunkWriteStream::Close(int32_t reason) {
    m_closing = 1;
    return LayeredWriteStream::Close(reason);
}

// Sends the data as a chunk of its own by running a whole batch around it.
WriteStatus HTTPChunkWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_ended && final && length <= 0) {
        // The last chunk already went out: a second one would corrupt the stream.
        *written = 0;
        return WS_ACCEPTED;
    }
    StartBatchWrites();
    const WriteStatus r = BatchWrite(data, length, final, written);
    CommitBatchWrites();
    return r;
}

void HTTPChunkWriteStream::StartBatchWrites() {
    m_next->StartBatchWrites();
    // The offset must be read before the placeholder is written, since it marks where EndChunk
    // later puts the size line.
    m_placeholderOffset = m_next->GetOffset();
    m_batchByteCount = 0;
    int32_t took = 0;
    m_next->BatchWrite(kPlaceholder, kSizeLineLength, false, &took);
}

// Adds data to the open chunk. The end is only noted here and passed down as not final, because
// the line end and the last chunk still have to follow the data.
WriteStatus HTTPChunkWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (length < 0) length = 0;
    if (static_cast<int64_t>(m_batchByteCount) + length > 0x7FFFFFFF) {
        // A chunk's size must fit 31 bits: end this one and open the next.
        const uint8_t finalSeen = m_finalSeen;
        // EndChunk would write the last chunk if the flag were set, ending the body between two
        // ordinary chunks. It is put back once this chunk is closed.
        m_finalSeen = 0;
        EndChunk();
        m_finalSeen = finalSeen;
        StartBatchWrites();
    }
    int32_t took = 0;
    const WriteStatus r = m_next->BatchWrite(data ? data : kEmpty, length, false, &took);
    if (took < 0) took = 0;
    // The size line is made from this count, so it must hold just the bytes that went into the
    // batch.
    m_batchByteCount += took;
    *written = took;
    if (final) m_finalSeen = 1;
    return r;
}

void HTTPChunkWriteStream::CommitBatchWrites() { EndChunk(); }

// Closes the open chunk: line end, last chunk if the end was seen, commit, then the size line over
// the placeholder. The fields are cleared last, ready for the next batch.
void HTTPChunkWriteStream::EndChunk() {
    int32_t took = 0;
    const int32_t count = m_batchByteCount;
    // An empty batch must not leave a chunk of size zero, which a reader would take for the end of
    // the body, so the placeholder is withdrawn.
    if (count < 1) m_next->TruncateBatch(kSizeLineLength);
    else m_next->BatchWrite("\r\n", 2, false, &took);
    if (m_finalSeen) m_next->BatchWrite(kLastChunk, 5, true, &took);
    m_next->CommitBatchWrites();
    if (count >= 1) {
        char line[16];
        // Zero padding keeps the line at ten characters whatever the size: 26 bytes of data give
        // 0000001a and CR LF.
        snprintf(line, sizeof line, "%08lx\r\n", static_cast<unsigned long>(count));
        m_next->DirectWriteToOffset(line, kSizeLineLength, m_placeholderOffset, false, &took);
    }
    if (m_finalSeen) {
        m_ended = 1;
        if (m_closeOnEnd && !m_closing) Close(0);
    }
    m_placeholderOffset = -1;
    m_batchByteCount = 0;
    m_finalSeen = 0;
}

void HTTPChunkWriteStream::TruncateBatch(int32_t n) {
    // Withdrawn bytes must leave the count too, or the size line would promise more data than the
    // chunk holds.
    m_batchByteCount -= n;
    m_next->TruncateBatch(n);
}

// ---------------------------------------------------------------- chunked in

HTTPDechunkWriteStream::HTTPDechunkWriteStream(WriteStream* next, const HTTPDechunkWriteStreamConfig* config)
    : LayeredWriteStream(next), m_closeOnEnd(config ? config->closeOnEnd : 0) {
    HTTP_LOG(kLogTrace, kSource, "HTTPDechunkWriteStream created");
}

HTTPDechunkWriteStream::~HTTPDechunkWriteStream() { HTTP_LOG(kLogTrace, kSource, "HTTPDechunkWriteStream destroyed"); }

bool HTTPDechunkWriteStream::Close(int32_t reason) {
    m_closing = 1;
    return LayeredWriteStream::Close(reason);
}

namespace {

// An incomplete line or trailer is no error: it becomes WS_ACCEPTED, and the lower written count
// tells the caller which bytes to present again.
WriteStatus MapParseStatus(ParseStatus s) {
    switch (s) {
        case PS_COMPLETE: return WS_COMPLETE;
        case PS_MORE_DATA: return WS_ACCEPTED;
        case PS_MALFORMED: return WS_MALFORMED;
        default: return WS_FATAL;  // out of memory, too large
    }
}

}  // namespace

// Walks the input through the m_state machine. Chunk data is not copied but remembered as a run,
// which is sent when the next chunk's data begins or the walk ends. Holding it back lets the last
// run carry the final flag when the trailer is in the same input.
WriteStatus HTTPDechunkWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (length < 0) length = 0;
    if (length == 0 && final && m_ended) return WS_ACCEPTED;  // repeated final after the end
    // New bytes start another message on the same stream.
    if (length > 0) m_ended = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    int32_t taken = 0;
    bool stop = false;
    bool endFlag = final;
    bool messageEnded = false;
    bool wroteNext = false;
    WriteStatus stepResult = WS_ACCEPTED;  // what a stopping step said
    WriteStatus nextResult = WS_ACCEPTED;  // the next stream's answer to the last run
    int32_t runStart = 0, runLength = 0;

    // False when the run did not go whole: a fatal answer, or bytes the stream below
    // left to be presented again, from where the walk then resumes.
    bool shortRun = false;
    // Sends the pending run. On a short answer it moves taken back to the first byte not accepted
    // and returns to the data state, so framing already walked past is parsed again next time.
    auto flushRun = [&](bool runFinal) -> bool {
        int32_t took = 0;
        nextResult = m_next->Write(data + runStart, runLength, runFinal, &took);
        wroteNext = true;
        if (nextResult != WS_FATAL && took >= 0 && took < runLength) {
            // The rest of the run is chunk data again, and what followed it comes later.
            // A run that ended the walk leaves its chunk's unseen rest outstanding too.
            const bool walkEnded = taken == runStart + runLength;
            // If 10 bytes of a 100-byte chunk arrived, 90 are outstanding; when only 6 are
            // accepted, this gives 90 + 10 - 6 = 94. If later framing was already read,
            // m_remaining belongs to another chunk and only the unsent 4 count.
            m_remaining = (walkEnded ? m_remaining : 0) + runLength - took;
            m_state = 2;
            taken = runStart + took;
            shortRun = true;
            messageEnded = false;
            endFlag = false;
        }
        runLength = 0;
        return nextResult != WS_FATAL && !shortRun;
    };

    while (taken < length && !stop) {
        const int32_t left = length - taken;
        switch (m_state) {
            case 0:
            case 1: {
                HTTPChunkHeaderParser parser;
                const ParseStatus s = parser.Parse(bytes + taken, left);
                if (s == PS_COMPLETE) {
                    taken += parser.GetParsedLength();
                    m_remaining = static_cast<int32_t>(parser.GetChunkSize());
                    // Size zero marks the last chunk, which has no data and is followed by the
                    // trailer.
                    m_state = m_remaining ? 2 : 4;
                } else {
                    stepResult = MapParseStatus(s);
                    stop = true;
                }
                break;
            }
            case 2: {
                const int32_t n = left < m_remaining ? left : m_remaining;
                // A run is still pending from an earlier chunk. It must go out before runStart and
                // runLength are reused.
                if (runLength > 0 && !flushRun(false)) {
                    if (!shortRun) stepResult = WS_FATAL;
                    stop = true;
                    break;
                }
                runStart = taken;
                runLength = n;
                taken += n;
                m_remaining -= n;
                if (m_remaining == 0) m_state = 3;
                break;
            }
            case 3: {
                const uint8_t c = bytes[taken];
                if (c == '\r' && left >= 2 && bytes[taken + 1] == '\n') {
                    taken += 2;
                    m_state = 1;
                } else if (c == '\n') {
                    HTTP_LOG(kLogInfo, kSource, "Chunk terminator is incorrectly just a LF");
                    taken += 1;
                    m_state = 1;
                } else if (c == '\r' && left == 1) {
                    // The CR is left untaken, so the caller presents it again together with the
                    // LF.
                    stop = true;  // the LF is still to come
                } else {
                    HTTP_LOG(kLogInfo, kSource, "Chunk terminator is incorrect: %02X %02X", static_cast<unsigned>(c),
                             left >= 2 ? static_cast<unsigned>(bytes[taken + 1]) : 0u);
                    stepResult = WS_MALFORMED;
                    stop = true;
                }
                break;
            }
            case 4: {
                HTTPChunkTrailerParser parser;
                const ParseStatus s = parser.Parse(bytes + taken, left);
                if (s == PS_COMPLETE) {
                    taken += parser.GetParsedLength();
                    m_state = 0;
                    // The message ends at its trailer whether or not the caller said final; bytes
                    // after it are not taken.
                    endFlag = true;
                    messageEnded = true;
                } else {
                    stepResult = MapParseStatus(s);
                }
                stop = true;
                break;
            }
            default:
                stepResult = WS_FATAL;
                stop = true;
                break;
        }
    }
    // Only a message that really ended hands the end on: a body cut short must
    // not look whole to the stream below.
    if (runLength > 0 && !flushRun(messageEnded) && !shortRun) stepResult = WS_FATAL;
    *written = taken;
    if (stepResult == WS_FATAL) return WS_FATAL;
    // Neither an end nor a parse error found past the unsent bytes counts yet, as those bytes will
    // be walked again.
    if (shortRun) return WS_ACCEPTED;
    if (endFlag) {
        // The data went down in earlier calls, or there was none, so the end needs an empty final
        // write of its own.
        if (messageEnded && !wroteNext) {
            int32_t took = 0;
            m_next->Write(kEmpty, 0, true, &took);
        }
        if (m_closeOnEnd && !m_closing) Close(0);
        if (messageEnded) {
            m_ended = 1;
            return WS_COMPLETE;
        }
        HTTP_LOG(kLogInfo, kSource, "Chunked input ended inside the body");
        return WS_FATAL;
    }
    if (stepResult != WS_ACCEPTED) return stepResult;
    return wroteNext ? nextResult : WS_ACCEPTED;
}
