/*
 * Compresses on the way out and decompresses on the way in with zlib, and offers two one-shot
 * calls for whole buffers. The writer keeps one deflate stream open for its lifetime: a final
 * write flushes instead of finishing, so several messages can follow each other through the same
 * compressor. The reader pulls compressed bytes into a staging buffer, inflates them into the
 * caller's buffer and stops at an output bound; input it has not used waits in the staging buffer
 * for the next call. Both take their memory from the shared heap if the parameters ask for it.
 */
#include "content/codec/DeflateStreams.h"

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"

namespace {

constexpr uInt kOutputArea = 32768;
const char* const kWriterTag = "gzws";
const char* const kReaderTag = "guzRS";

#define GZ_LOG(tag, ...) ENGINE_LOG_TAG(kLogError, tag, __VA_ARGS__)

// zlib leaves msg null when it has no text for an error, and a null must not reach a %s.
const char* Message(const z_stream& zs) { return zs.msg ? zs.msg : ""; }

// zlib passes the count and the size separately. Their product is made in 64 bits, so a result
// beyond 32 bits is refused rather than cut down to a small block.
voidpf HeapAlloc(voidpf, uInt items, uInt size) {
    uint64_t n = uint64_t(items) * size;
    TransientHeap* heap = TransientHeap::GetInstance();
    if (n == 0 || n > 0xFFFFFFFFu || !heap) return Z_NULL;
    return heap->Allocate(uint32_t(n));
}

void HeapFree(voidpf, voidpf p) {
    if (TransientHeap* heap = TransientHeap::GetInstance()) heap->Free(p);
}

// Has to run before deflateInit or inflateInit, which read these fields. Both hooks come from the
// same source, so memory is freed where it was allocated; Z_NULL selects zlib's own allocator. The
// shared heap is used if it was requested and also exists.
void UseHeap(z_stream* zs, bool shared) {
    if (shared && TransientHeap::GetInstance()) {
        zs->zalloc = HeapAlloc;
        zs->zfree = HeapFree;
    } else {
        zs->zalloc = Z_NULL;
        zs->zfree = Z_NULL;
    }
    zs->opaque = Z_NULL;
}

}  // namespace

// ---------------------------------------------------------------- GZipWriteStream

GZipWriteStream::GZipWriteStream(WriteStream* next, const GZipStreamParams* params) : LayeredWriteStream(next) {
    // Without parameters the stream gets zlib's default level, sync flushes and zlib's own
    // allocator.
    int level = params ? params->level : Z_DEFAULT_COMPRESSION;
    m_syncFlush = params ? params->syncFlush != 0 : true;
    UseHeap(&m_zs, params && params->useSharedHeap);
    // deflateInit produces the zlib format, with a two-byte header and an Adler-32 checksum at the
    // end, not the gzip file format. inflateInit in the reader expects that same format.
    int r = deflateInit(&m_zs, level);
    switch (r) {
    case Z_OK:
        m_initialised = true;
        break;
    case Z_VERSION_ERROR:
        GZ_LOG(kWriterTag, "libz deflateInit returned Z_VERSION_ERROR: [CompileTime=%s] [RunTime=%s]", ZLIB_VERSION,
               zlibVersion());
        break;
    case Z_MEM_ERROR:
        GZ_LOG(kWriterTag, "libz deflateInit returned Z_MEM_ERROR: %s", Message(m_zs));
        break;
    case Z_STREAM_ERROR:
        GZ_LOG(kWriterTag, "libz deflateInit(strm=%p, level=%d) returned Z_STREAM_ERROR: %s", static_cast<void*>(&m_zs),
               level, Message(m_zs));
        break;
    default:
        GZ_LOG(kWriterTag, "libz deflateInit returned unrecognized error number %d: %s", r, Message(m_zs));
        break;
    }
}

GZipWriteStream::~GZipWriteStream() {
    if (!m_initialised) return;
    // The stream is finished only now; what that last block holds goes nowhere.
    Bytef scratch[256];
    int r;
    // Z_OK means the scratch area filled up and more is waiting, so the loop continues until
    // Z_STREAM_END. Finishing first matters because deflateEnd answers Z_DATA_ERROR when a stream
    // is freed with data still pending.
    do {
        m_zs.next_in = Z_NULL;
        m_zs.avail_in = 0;
        m_zs.next_out = scratch;
        m_zs.avail_out = sizeof scratch;
        r = deflate(&m_zs, Z_FINISH);
    } while (r == Z_OK);
    if (r != Z_STREAM_END)
        GZ_LOG(kWriterTag, "libz deflate(strm=%p, flush=Z_FINISH) returned unrecognized error number %d: %s",
               static_cast<void*>(&m_zs), r, Message(m_zs));
    r = deflateEnd(&m_zs);
    if (r == Z_DATA_ERROR)
        GZ_LOG(kWriterTag, "libz deflateEnd(strm=%p) returned Z_DATA_ERROR: %s", static_cast<void*>(&m_zs), Message(m_zs));
    else if (r == Z_STREAM_ERROR)
        GZ_LOG(kWriterTag, "libz deflateEnd(strm=%p) returned Z_STREAM_ERROR: %s", static_cast<void*>(&m_zs),
               Message(m_zs));
    else if (r != Z_OK)
        GZ_LOG(kWriterTag, "libz deflateEnd(strm=%p) returned unrecognized error number %d: %s",
               static_cast<void*>(&m_zs), r, Message(m_zs));
}

WriteStatus GZipWriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    // Batches are refused; data has to come through Write.
    return WS_FATAL;
}

WriteStatus GZipWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!m_next) return WS_FATAL;
    if (length < 0 || (length > 0 && !data)) return WS_FATAL;
    Bytef out[kOutputArea];
    WriteStatus last = WS_ACCEPTED;
    int32_t w;
    m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_zs.avail_in = uInt(length);

    if (!final) {
        // Nothing to take: deflate would only report that it made no progress.
        if (length == 0) return WS_ACCEPTED;
        // Runs until zlib has taken all the input. Taking it does not mean the output is out: zlib
        // may keep data back to compress it better, and that comes out with a later write or with
        // the flush of a final one.
        do {
            m_zs.next_out = out;
            m_zs.avail_out = kOutputArea;
            uInt before = m_zs.avail_in;
            int r = deflate(&m_zs, Z_NO_FLUSH);
            *written += int32_t(before - m_zs.avail_in);
            uInt produced = kOutputArea - m_zs.avail_out;
            // Output is passed on before the result is checked, so what zlib produced in a failing
            // pass still reaches the next stream.
            if (produced) last = m_next->Write(reinterpret_cast<const char*>(out), int32_t(produced), false, &w);
            if (r != Z_OK) {
                GZ_LOG(kWriterTag, "libz deflate(strm=%p, Z_NO_FLUSH) returned error number %d: %s",
                       static_cast<void*>(&m_zs), r, Message(m_zs));
                return WS_FATAL;
            }
        } while (m_zs.avail_in > 0);
        return last;
    }

    // Either flush pushes out everything taken so far and ends on a byte boundary, so the receiver
    // can decode the whole message at once. A sync flush keeps the history, and the next message
    // can refer back to this one. A full flush clears it, which costs compression but lets
    // decoding start afresh at that point.
    const int flush = m_syncFlush ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
    for (;;) {
        m_zs.next_out = out;
        m_zs.avail_out = kOutputArea;
        int r = deflate(&m_zs, flush);
        // An empty final write may come right after an earlier flush. zlib then has nothing to do
        // and says Z_BUF_ERROR, which is harmless in that case.
        if (r != Z_OK && !(r == Z_BUF_ERROR && length == 0)) {
            GZ_LOG(kWriterTag, "libz deflate(strm=%p, flush=%d) returned error number %d: %s",
                   static_cast<void*>(&m_zs), flush, r, Message(m_zs));
            return WS_FATAL;
        }
        // A completely filled area may mean that more is waiting, so it goes on as not final and
        // the loop repeats. 40000 flushed bytes go out as 32768 not final and then 7232 final. The
        // last piece is written even if it is empty, because it carries the final flag to the next
        // stream.
        const bool filled = m_zs.avail_out == 0;
        last = m_next->Write(reinterpret_cast<const char*>(out), int32_t(kOutputArea - m_zs.avail_out), !filled, &w);
        if (!filled) break;
    }
    *written = length;
    // The next stream's plain acceptance of the last piece becomes completion; its other answers
    // are passed up unchanged.
    return last == WS_ACCEPTED ? WS_COMPLETE : last;
}

// ---------------------------------------------------------------- GUnzipReadStream

GUnzipReadStream::GUnzipReadStream(ReadStream* inner, const GZipStreamParams* params) : LayeredReadStream(inner) {
    UseHeap(&m_zs, params && params->useSharedHeap);
    int r = inflateInit(&m_zs);
    if (r == Z_OK)
        m_initialised = true;
    else if (r == Z_VERSION_ERROR)
        GZ_LOG(kReaderTag, "libz inflateInit returned Z_VERSION_ERROR: [CompileTime=%s] [RunTime=%s]", ZLIB_VERSION,
               zlibVersion());
    else if (r == Z_MEM_ERROR)
        GZ_LOG(kReaderTag, "libz inflateInit returned Z_MEM_ERROR: %s", Message(m_zs));
    else
        GZ_LOG(kReaderTag, "libz inflateInit returned unrecognized error number %d: %s", r, Message(m_zs));
}

GUnzipReadStream::~GUnzipReadStream() {
    if (!m_initialised) return;
    int r = inflateEnd(&m_zs);
    if (r == Z_STREAM_ERROR)
        GZ_LOG(kReaderTag, "libz inflateEnd(strm=%p) returned Z_STREAM_ERROR: %s", static_cast<void*>(&m_zs),
               Message(m_zs));
    else if (r != Z_OK)
        GZ_LOG(kReaderTag, "libz inflateEnd(strm=%p) returned error number %d: %s", static_cast<void*>(&m_zs), r,
               Message(m_zs));
}

int32_t GUnzipReadStream::Read(Buffer* into, int32_t max, int32_t* got) {
    *got = 0;
    int32_t status = 1;
    if (!m_next) return 0;
    int64_t made = 0;
    // The bound limits how much one call can add to the caller's buffer, since a little compressed
    // input can expand enormously. It is tested before each output area, so a call can exceed it
    // by less than 32768 bytes.
    while (made < kMaximumOutputPerRead) {
        // Input held back by the bound was read and counted before: it goes first.
        if (m_staging.GetLength() == 0) {
            if (max <= 0) break;
            int32_t n = 0;
            // max and got count compressed bytes read from the inner stream, not the inflated
            // bytes put into the caller's buffer. A call that just works off held input therefore
            // reports 0 bytes while still producing output.
            status = m_next->Read(&m_staging, max, &n);
            if (n <= 0) break;
            *got += n;
            max -= n;
        }
        const char* staged;
        int32_t stagedLength;
        m_staging.Peek(&staged, &stagedLength);
        m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(staged));
        m_zs.avail_in = uInt(stagedLength);
        int r = Z_OK;
        while (r == Z_OK && m_zs.avail_in > 0 && made < kMaximumOutputPerRead) {
            // A full area is reserved at the end of the caller's buffer, so inflate writes there
            // directly without a copy. Truncate then gives back the unused part: if inflate makes
            // 1000 bytes, 31768 are cut off again.
            char* area = into->Extend(int32_t(kOutputArea));
            if (!area) {
                m_staging.Clear();
                GZ_LOG(kReaderTag, "libz inflate(strm=%p, Z_SYNC_FLUSH): no room for the output",
                       static_cast<void*>(&m_zs));
                return 0;
            }
            m_zs.next_out = reinterpret_cast<Bytef*>(area);
            m_zs.avail_out = kOutputArea;
            r = inflate(&m_zs, Z_SYNC_FLUSH);
            into->Truncate(int32_t(m_zs.avail_out));
            made += kOutputArea - m_zs.avail_out;
        }
        // After an error the staged input is thrown away, so the next call does not run into the
        // same bytes again. Output from earlier passes stays in the caller's buffer.
        if (r != Z_OK && r != Z_STREAM_END) {
            m_staging.Clear();
            GZ_LOG(kReaderTag, "libz inflate(strm=%p, Z_SYNC_FLUSH) returned error number %d: %s",
                   static_cast<void*>(&m_zs), r, Message(m_zs));
            return 0;
        }
        // While the stream continues, just the part inflate used is removed: of 5000 staged bytes
        // with 1200 left over, 3800 are consumed and 1200 stay for the next pass or the next call.
        if (r == Z_STREAM_END)
            m_staging.Clear();  // also whatever followed the end of the deflate stream
        else
            m_staging.Consume(stagedLength - int32_t(m_zs.avail_in));
    }
    return m_staging.GetLength() > 0 ? 1 : status;  // held input: more output to come
}

// ---------------------------------------------------------------- one-shot calls

int MapZlibError(int zlibResult) {
    // Callers of the one-shot functions see these codes instead of zlib's own. Results without a
    // case here, such as Z_STREAM_ERROR, become -99.
    switch (zlibResult) {
    case Z_OK:
        return 0;
    case Z_MEM_ERROR:
        return -1;
    case Z_DATA_ERROR:
        return -2;
    case Z_BUF_ERROR:
        return -3;
    default:
        return -99;
    }
}

int ZlibCompressBuffer(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                       uint32_t sourceLength) {
    // A null argument gives -1, the same code as running out of memory, so a caller cannot tell
    // the two apart.
    if (!destination || !source || !destinationLength) return -1;
    // On entry the length is the room in the destination, on return the number of bytes produced.
    // It passes through a local because uLongf can be wider than 32 bits, so the caller's pointer
    // cannot go to zlib directly.
    uLongf length = *destinationLength;
    int r = compress(destination, &length, source, sourceLength);
    *destinationLength = uint32_t(length);
    return MapZlibError(r);
}

int ZlibUncompressBuffer(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                         uint32_t sourceLength) {
    if (!destination || !source || !destinationLength) return -1;
    uLongf length = *destinationLength;
    // The destination must hold the whole inflated data, so the caller has to know its size
    // beforehand. If there is too little room, zlib answers Z_BUF_ERROR and the caller gets -3.
    int r = uncompress(destination, &length, source, sourceLength);
    *destinationLength = uint32_t(length);
    return MapZlibError(r);
}
