/*
 * Two write layers run data through libbz2 and hand the result to the next stream in pieces of at
 * most 32768 bytes. Each object handles one bzip2 stream: the constructor sets up the library
 * state, Write feeds it, and the destructor releases it. A constructor cannot report failure, so a
 * failed setup is logged and remembered, and the first Write that needs the library then fails.
 * The final flag makes the compressor finish its stream, and makes the decompressor check that the
 * end of its stream was reached.
 */
#include "content/codec/Bzip2Streams.h"

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"

namespace {

constexpr unsigned kOutputArea = 32768;
const char* const kCompressTag = "bz2ws";
const char* const kDecompressTag = "buz2ws";

#define BZ_LOG(level, tag, ...) ENGINE_LOG_TAG(level, tag, __VA_ARGS__)

// The product is formed in 64 bits because two int factors can exceed 32 bits: 70000 items of
// 70000 bytes are 4900000000, which is refused. Returning null is how libbz2 learns that memory
// ran out.
void* HeapAlloc(void*, int items, int size) {
    int64_t n = int64_t(items) * size;
    TransientHeap* heap = TransientHeap::GetInstance();
    if (n <= 0 || n > 0xFFFFFFFF || !heap) return nullptr;
    return heap->Allocate(uint32_t(n));
}

void HeapFree(void*, void* p) {
    if (!p) return;
    if (TransientHeap* heap = TransientHeap::GetInstance()) heap->Free(p);
}

// Must run before the init call, which allocates through these hooks. They are set as a pair, so a
// block goes back to the heap it came from. Without the shared heap they stay null, and libbz2
// falls back to malloc and free.
void UseHeap(bz_stream* bz) {
    if (TransientHeap::GetInstance()) {
        bz->bzalloc = HeapAlloc;
        bz->bzfree = HeapFree;
    }
    bz->opaque = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- BZip2WriteStream

BZip2WriteStream::BZip2WriteStream(WriteStream* next, int32_t blockSize100k) : LayeredWriteStream(next) {
    UseHeap(&m_bz);
    // The last two arguments are verbosity 0, which is silent, and work factor 0, which selects
    // the library's default.
    int r = BZ2_bzCompressInit(&m_bz, blockSize100k, 0, 0);
    switch (r) {
    case BZ_OK:
        m_initialised = true;
        break;
    case BZ_CONFIG_ERROR:
        BZ_LOG(kLogError, kCompressTag, "libbz2 CompressInit returned BZ_CONFIG_ERROR");
        break;
    case BZ_MEM_ERROR:
        BZ_LOG(kLogError, kCompressTag, "libbz2 CompressInit returned BZ_MEM_ERROR");
        break;
    case BZ_PARAM_ERROR:
        BZ_LOG(kLogError, kCompressTag,
               "libbz2 CompressInit returned BZ_PARAM_ERROR - (strm=%p, blockSize100k=%d verbosity=%d, workFactor=%d)",
               static_cast<void*>(&m_bz), blockSize100k, 0, 0);
        break;
    default:
        BZ_LOG(kLogError, kCompressTag, "libbz2 CompressInit returned unrecognized error %d", r);
        break;
    }
}

BZip2WriteStream::~BZip2WriteStream() {
    // After a failed init there is no library state to release.
    if (!m_initialised) return;
    int r = BZ2_bzCompressEnd(&m_bz);
    if (r == BZ_PARAM_ERROR)
        BZ_LOG(kLogError, kCompressTag, "libbz2 CompressEnd returned BZ_PARAM_ERROR - (strm=%p)", static_cast<void*>(&m_bz));
    else if (r != BZ_OK)
        BZ_LOG(kLogError, kCompressTag, "libbz2 CompressEnd returned unrecognized error %d", r);
}

WriteStatus BZip2WriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    // Batches are refused outright; data has to come through Write.
    return WS_FATAL;
}

WriteStatus BZip2WriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_next || length < 0 || (length > 0 && !data)) return WS_FATAL;
    char out[kOutputArea];
    WriteStatus last = WS_ACCEPTED;
    int32_t w;
    m_bz.next_in = const_cast<char*>(data);
    m_bz.avail_in = unsigned(length);

    if (!final) {
        // An empty non-final write skips the loop, because BZ_RUN without input makes no progress
        // and libbz2 reports that as an error. Often a pass produces nothing, as bzip2 collects a
        // whole block before it compresses it.
        while (m_bz.avail_in > 0) {
            m_bz.next_out = out;
            m_bz.avail_out = kOutputArea;
            unsigned before = m_bz.avail_in;
            // A stream that was never set up gets a substitute error code and so leaves by the
            // same path as a library error.
            int r = m_initialised ? BZ2_bzCompress(&m_bz, BZ_RUN) : BZ_SEQUENCE_ERROR;
            *written += int32_t(before - m_bz.avail_in);
            unsigned produced = kOutputArea - m_bz.avail_out;
            if (produced) last = m_next->Write(out, int32_t(produced), false, &w);
            if (r != BZ_RUN_OK) {
                // A compression error loses the part: it is a failure, not a success.
                BZ_LOG(kLogInfo, kCompressTag, "libbz2 Compress (BZ_RUN) returned error %d", r);
                return WS_FATAL;
            }
        }
        return last;
    }

    for (;;) {
        m_bz.next_out = out;
        m_bz.avail_out = kOutputArea;
        int r = m_initialised ? BZ2_bzCompress(&m_bz, BZ_FINISH) : BZ_SEQUENCE_ERROR;
        unsigned produced = kOutputArea - m_bz.avail_out;
        // BZ_FINISH_OK means more compressed data is waiting, so the loop runs again with an
        // emptied area. 70000 waiting bytes come out as 32768, 32768 and 4464.
        if (r == BZ_FINISH_OK) {
            last = m_next->Write(out, int32_t(produced), true, &w);
            continue;
        }
        // The input counts as written only now that the stream is complete; a failure on the final
        // write reports 0. libbz2 is idle from here on and answers further data with
        // BZ_SEQUENCE_ERROR, so a new part needs a new object.
        if (r == BZ_STREAM_END) {
            if (produced) last = m_next->Write(out, int32_t(produced), true, &w);
            *written = length;
            // Plain acceptance by the next stream becomes completion, while any other answer of
            // its last write is passed up as it is.
            return last == WS_ACCEPTED ? WS_COMPLETE : last;
        }
        BZ_LOG(kLogInfo, kCompressTag, "libbz2 Compress (BZ_FINISH) returned error %d", r);
        return WS_FATAL;
    }
}

// ---------------------------------------------------------------- BUnzip2WriteStream

BUnzip2WriteStream::BUnzip2WriteStream(WriteStream* next) : LayeredWriteStream(next) {
    UseHeap(&m_bz);
    // The zeros select silent operation and the normal algorithm, which is faster than libbz2's
    // small-memory one but needs more memory.
    int r = BZ2_bzDecompressInit(&m_bz, 0, 0);
    switch (r) {
    case BZ_OK:
        m_initialised = true;
        break;
    case BZ_CONFIG_ERROR:
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressInit returned BZ_CONFIG_ERROR");
        break;
    case BZ_MEM_ERROR:
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressInit returned BZ_MEM_ERROR");
        break;
    case BZ_PARAM_ERROR:
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressInit returned BZ_PARAM_ERROR - (strm=%p, verbosity=%d, small=%d)",
               static_cast<void*>(&m_bz), 0, 0);
        break;
    default:
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressInit returned unrecognized error %d", r);
        break;
    }
}

BUnzip2WriteStream::~BUnzip2WriteStream() {
    if (!m_initialised) return;
    int r = BZ2_bzDecompressEnd(&m_bz);
    if (r == BZ_PARAM_ERROR)
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressEnd returned BZ_PARAM_ERROR - (strm=%p)", static_cast<void*>(&m_bz));
    else if (r != BZ_OK)
        BZ_LOG(kLogError, kDecompressTag, "libbz2 DecompressEnd returned unrecognized error %d", r);
}

WriteStatus BUnzip2WriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

WriteStatus BUnzip2WriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    // Once decoding has failed, every later write is refused here, before libbz2 is touched.
    if (!m_next || m_failed || length < 0 || (length > 0 && !data)) return WS_FATAL;
    char out[kOutputArea];
    WriteStatus status = WS_ACCEPTED;
    int32_t w;
    // An empty write skips decoding, so a caller may send all the data first and then close the
    // part with an empty final write that just runs the end check below.
    if (length != 0) {
        m_bz.next_in = const_cast<char*>(data);
        m_bz.avail_in = unsigned(length);
        while (m_bz.avail_in > 0) {
            m_bz.next_out = out;
            m_bz.avail_out = kOutputArea;
            int r = m_initialised ? BZ2_bzDecompress(&m_bz) : BZ_SEQUENCE_ERROR;
            // Bytes that follow the end of the stream in the same write also end here: the next
            // pass calls libbz2 again and gets BZ_SEQUENCE_ERROR.
            if (r != BZ_OK && r != BZ_STREAM_END) {
                // Unlike the argument checks above, this failure reports how much input was used:
                // with 100 bytes given and 40 left over, written is 60.
                BZ_LOG(kLogInfo, kDecompressTag, "libbz2 Decompress returned error %d", r);
                *written = length - int32_t(m_bz.avail_in);
                // libbzip2 must not be called again after an error: its saved state is not sound.
                m_failed = true;
                return WS_FATAL;
            }
            unsigned produced = kOutputArea - m_bz.avail_out;
            if (produced) status = m_next->Write(out, int32_t(produced), final, &w);
            // Kept in the object because the end of the stream may arrive in an earlier write than
            // the final flag.
            if (r == BZ_STREAM_END) m_ended = true;
        }
    }
    *written = length;
    if (!final) return status;
    if (!m_ended) {
        // The part ended before its bzip2 stream did: a truncated part is not a whole one.
        BZ_LOG(kLogError, kDecompressTag, "libbz2 Decompress: the part ended before the end of its compressed stream");
        return WS_FATAL;
    }
    // Reached only when the whole stream was decoded, so acceptance by the next stream can be
    // reported as completion.
    return status == WS_ACCEPTED ? WS_COMPLETE : status;
}
