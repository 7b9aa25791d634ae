#include "Prefetch/KRVACacheWriteStream.h"

#include <cstring>
#include <string>

#include "Prefetch/PrefetchLog.h"
#include "Prefetch/PrefetchManager.h"
#include "common/http/HTTPParserUtils.h"

namespace {

const char kSource[] = "Prefetch\\KRVACacheWriteStream";

// The status code of a header that starts with a status line, else 0.
int StatusOf(const char* header, int length) {
    if (length < 12 || memcmp(header, "HTTP/", 5) != 0) return 0;
    const char* space = static_cast<const char*>(memchr(header, ' ', static_cast<size_t>(length)));
    if (!space || space + 4 > header + length) return 0;
    int code = 0;
    for (int i = 1; i <= 3; ++i) {
        const char c = space[i];
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

std::string LineName(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::string();
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(0, end);
}

// The header as stored: the body is kept without its transfer coding, so the line that
// names one goes (the cache gives the header the body's length when it is whole).
// *noBody is set when a Content-Length of 0 says the body is empty.
std::string StoredHeader(const char* header, int length, bool* noBody) {
    std::string out;
    size_t start = 0;
    const size_t n = static_cast<size_t>(length);
    while (start < n) {
        size_t stop = start;
        while (stop < n && header[stop] != '\n') ++stop;
        const std::string line(header + start, stop < n ? stop + 1 - start : stop - start);
        const std::string name = LineName(line);
        if (EqualsNoCase(name, std::string("Transfer-Encoding"))) {
            start = stop + 1;
            continue;
        }
        if (EqualsNoCase(name, std::string("Content-Length"))) {
            const std::string value = line.substr(line.find(':') + 1);
            const size_t digit = value.find_first_not_of(" \t");
            if (digit != std::string::npos && value[digit] == '0' &&
                value.find_first_not_of("0 \t\r\n", digit) == std::string::npos)
                *noBody = true;
        }
        out += line;
        start = stop + 1;
    }
    return out;
}

}  // namespace

KRVACacheWriteStream::KRVACacheWriteStream(WriteStream* next, Proxy* proxy, uint32_t kind, bool passThrough)
    : LayeredWriteStream(next), m_passThrough(passThrough), m_kind(kind), m_proxy(proxy), m_buffer(1016) {}

KRVACacheWriteStream::~KRVACacheWriteStream() {
    PREFETCH_LOG(kLogTrace, kSource, "DEBUG: KRVA_R_WS Destructor");
    NotifyPrefetchOver();
}

void KRVACacheWriteStream::NotifyPrefetchOver() {
    if (!m_prefetchPending) return;
    m_prefetchPending = false;
    PrefetchManager::GetInstance()->MarkPrefetchOver(m_proxy, static_cast<int>(m_kind));
}

void KRVACacheWriteStream::TakeHeader() {
    while (!m_headerDone) {
        const char* data = nullptr;
        int32_t length = 0;
        m_buffer.Peek(&data, &length);
        const int end = FindHeaderEnd(data, length);
        if (end == 0) return;
        const int status = StatusOf(data, end);
        if (status >= 100 && status < 200) {
            // An interim answer: the response is still to come.
            m_buffer.Consume(end);
            continue;
        }
        bool noBody = status == 204 || status == 304;
        const std::string header = StoredHeader(data, end, &noBody);
        const std::string rest(data + end, static_cast<size_t>(length - end));
        m_buffer.Clear();
        m_buffer.Append(header.data(), static_cast<int32_t>(header.size()));
        if (!rest.empty()) m_buffer.Append(rest.data(), static_cast<int32_t>(rest.size()));
        m_headerDone = true;
        if (noBody) m_bodyEnded = true;
    }
}

WriteStatus KRVACacheWriteStream::WriteToCache(const char* data, int32_t length, bool final, int32_t* written) {
    if (written) *written = length;
    if (length > 0 && data) {
        // Past the header only what the tap sends is body: below the framing the bytes are framed.
        if (!m_headerDone || !m_tapAttached) {
            m_buffer.Append(data, length);
            m_pending += length;
        }
    }
    const bool wasDone = m_headerDone;
    TakeHeader();
    // Without a tap the framing here is the body's own: its end is the body's end. (The
    // header's own last piece comes flagged final too: that is the end of the header.)
    if (wasDone && !m_tapAttached && final) m_bodyEnded = true;
    if (m_headerDone && !wasDone) {
        // The header goes as soon as it is whole, alone or with what followed it.
        if (m_bodyEnded) m_final = true;
        FlushToCache();
        m_pending = 0;
    }
    if (m_bodyEnded && !m_final) {
        m_final = true;
        m_closing = true;
        m_open = false;
        PREFETCH_LOG(kLogTrace, kSource, "DEBUG: KRVACacheWriteStream::WriteToCache:bFinal = true, %d", static_cast<int>(m_pending));
        FlushToCache();
        m_pending = 0;
        NotifyPrefetchOver();
    }
    return WS_ACCEPTED;
}

int32_t KRVACacheWriteStream::FlushToCache() {
    if (!m_headerDone) return 0;
    const char* data = nullptr;
    int32_t n = 0;
    m_buffer.Peek(&data, &n);
    if (n == 0 && !m_final) return 0;
    // Only a body whose end was seen is whole; a connection that just closed is not an end.
    bool final = m_bodyEnded;
    PrefetchManager::GetInstance()->WriteResponseToCache(m_proxy, static_cast<int>(m_kind), &final, n ? data : nullptr, n,
                                                         nullptr);
    if (final) {
        m_bodyEnded = true;
        m_final = true;
    }
    if (m_final) {
        m_closing = true;
        m_open = false;
        NotifyPrefetchOver();
    }
    m_buffer.Clear();
    return n;
}

void KRVACacheWriteStream::CaptureBody(const char* data, int32_t length) {
    // A response whose header was never taken (passed through unparsed) is not recorded.
    if (!data || length <= 0 || m_final || !m_headerDone) return;
    m_buffer.Append(data, length);
    m_pending += length;
}

void KRVACacheWriteStream::UncaptureBody(int32_t n) {
    if (n <= 0) return;
    m_buffer.Truncate(n);
    m_pending = m_pending > n ? m_pending - n : 0;
}

void KRVACacheWriteStream::MarkBodyEnding() {
    if (m_headerDone) m_bodyEnded = true;
}

void KRVACacheWriteStream::EndBody() {
    if (m_final) return;
    m_bodyEnded = true;
    m_final = true;
    m_closing = true;
    m_open = false;
    PREFETCH_LOG(kLogTrace, kSource, "DEBUG: KRVACacheWriteStream::WriteToCache:bFinal = true, %d", static_cast<int>(m_pending));
    FlushToCache();
    m_pending = 0;
    NotifyPrefetchOver();
}

// In pass-through mode the stream below goes first: what it does not take comes again
// and must not be kept twice.
WriteStatus KRVACacheWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (!m_passThrough || !m_next) return WriteToCache(data, length, final, written);
    int32_t took = 0;
    const WriteStatus r = m_next->Write(data, length, final, &took);
    WriteToCache(data, took > 0 ? took : 0, final && took >= length, nullptr);
    if (written) *written = took;
    return r;
}

WriteStatus KRVACacheWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    if (!m_passThrough || !m_next) return WriteToCache(data, length, final, written);
    int32_t took = 0;
    const WriteStatus r = m_next->BatchWrite(data, length, final, &took);
    WriteToCache(data, took > 0 ? took : 0, final && took >= length, nullptr);
    if (written) *written = took;
    return r;
}

WriteStatus KRVACacheWriteStream::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_passThrough && m_next) {
        PREFETCH_LOG(kLogTrace, kSource, "Calling LayeredWriteStream::DirectWrite()");
        return m_next->DirectWrite(data, length, final, written);
    }
    PREFETCH_LOG(kLogInfo, kSource, "KRVACacheWriteStream::DirectWrite - Should NOT be Entered");
    if (written) *written = length;
    return WS_ACCEPTED;
}

WriteStatus KRVACacheWriteStream::DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                                      int32_t* written) {
    if (m_passThrough && m_next) {
        PREFETCH_LOG(kLogTrace, kSource, "Calling LayeredWriteStream::DirectWriteToOffset()");
        return m_next->DirectWriteToOffset(data, length, offset, final, written);
    }
    PREFETCH_LOG(kLogInfo, kSource, "KRVACacheWriteStream::DirectWriteToOffset - Should NOT be entered");
    if (written) *written = length;
    return WS_ACCEPTED;
}

int32_t KRVACacheWriteStream::Flush() {
    const int32_t handed = FlushToCache();
    m_pending = 0;
    PREFETCH_LOG(kLogTrace, kSource, "KRVACacheWriteStream::Flush():%d", static_cast<int>(handed));
    if (m_passThrough && m_next) return m_next->Flush();
    return handed;
}

bool KRVACacheWriteStream::Close(int32_t reason) {
    PREFETCH_LOG(kLogTrace, kSource, "DEBUG: KRVACWS::Close(), %d", static_cast<int>(m_pending));
    m_closing = true;
    m_open = false;
    m_final = true;
    FlushToCache();
    m_pending = 0;
    NotifyPrefetchOver();
    if (m_passThrough && m_next) return LayeredWriteStream::Close(0);
    return true;
}

bool KRVACacheWriteStream::IsOpen() { return m_passThrough && m_next ? m_next->IsOpen() : m_open; }
bool KRVACacheWriteStream::IsClosing() { return m_passThrough && m_next ? m_next->IsClosing() : m_closing; }

// A header still incomplete is nothing a flush could hand over.
bool KRVACacheWriteStream::IsEmpty() {
    return m_passThrough && m_next ? m_next->IsEmpty() : (!m_headerDone || m_pending == 0);
}

int32_t KRVACacheWriteStream::GetBufferedLength() {
    return m_passThrough && m_next ? m_next->GetBufferedLength() : (m_headerDone ? m_pending : 0);
}

void KRVACacheWriteStream::StartBatchWrites() {
    PREFETCH_LOG(kLogTrace, kSource, "DEBUG: KRVACacheWriteStream::StartBatchWrites");
    if (m_passThrough && m_next) m_next->StartBatchWrites();
}

void KRVACacheWriteStream::CommitBatchWrites() {
    if (m_passThrough && m_next) m_next->CommitBatchWrites();
    PREFETCH_LOG(kLogTrace, kSource, "KRVACacheWriteStream::CommitBatchWrites():%d", static_cast<int>(m_pending));
    // The header went when it was whole; later commits hand nothing over.
    m_firstCommitDone = true;
}

void KRVACacheWriteStream::truncate(int32_t) { PREFETCH_LOG(kLogInfo, kSource, "KRVACacheWriteStream::truncate - Should NOT be invoked"); }

// ---------------------------------------------------------------- the tap

KRVACacheTapWriteStream::KRVACacheTapWriteStream(WriteStream* next, KRVACacheWriteStream* cache)
    : LayeredWriteStream(next), m_cache(cache) {
    if (m_cache) m_cache->AttachTap();
}

KRVACacheTapWriteStream::~KRVACacheTapWriteStream() = default;

// The body is taken before it goes on: the layers below may end the response (a framing
// that closes its chain at the end), and by then the cache must hold all of it.
WriteStatus KRVACacheTapWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_cache) {
        m_cache->CaptureBody(data, length);
        if (final) m_cache->MarkBodyEnding();
    }
    const WriteStatus r = m_next->Write(data, length, final, written);
    if (m_cache && final) m_cache->EndBody();
    return r;
}

WriteStatus KRVACacheTapWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    if (m_cache) {
        m_cache->CaptureBody(data, length);
        if (final) m_cache->MarkBodyEnding();
    }
    const WriteStatus r = m_next->BatchWrite(data, length, final, written);
    if (m_cache && final) m_cache->EndBody();
    return r;
}

void KRVACacheTapWriteStream::TruncateBatch(int32_t n) {
    m_next->TruncateBatch(n);
    if (m_cache) m_cache->UncaptureBody(n);
}
