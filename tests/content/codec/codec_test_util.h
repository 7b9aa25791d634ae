// Helpers of the codec tests: a recording end of a stream chain and generated corpora.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"
#include "common/core/TransientMemory.h"
#include "support/StreamDoubles.h"

// The bottom of a chain: keeps every byte and every write with its final flag.
class RecordingStream : public TerminalWriteStream {
public:
    struct Call {
        std::string data;
        bool final;
        bool batch;
    };

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        return Take(data, length, final, written, false);
    }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Take(data, length, final, written, true);
    }
    WriteStatus DirectWriteToOffset(const char*, int32_t, int32_t, bool, int32_t* written) override {
        *written = 0;
        return WS_FATAL;
    }
    int32_t GetOffset() override { return int32_t(bytes.size()); }
    void StartBatchWrites() override { ++batchesOpened; }
    void CommitBatchWrites() override { ++batchesCommitted; }

    bool SawFinal() const {
        for (auto& c : calls)
            if (c.final) return true;
        return false;
    }
    int FinalCount() const {
        int n = 0;
        for (auto& c : calls) n += c.final;
        return n;
    }
    void Clear() {
        bytes.clear();
        calls.clear();
    }

    std::string bytes;
    std::vector<Call> calls;
    int batchesOpened = 0;
    int batchesCommitted = 0;
    // What the stream answers; accept limits how many bytes one call takes (-1: all).
    WriteStatus status = WS_ACCEPTED;
    WriteStatus finalStatus = WS_COMPLETE;
    int32_t accept = -1;

private:
    WriteStatus Take(const char* data, int32_t length, bool final, int32_t* written, bool batch) {
        int32_t n = accept < 0 || accept > length ? length : accept;
        if (n > 0) bytes.append(data, size_t(n));
        calls.push_back({std::string(data ? data : "", size_t(n > 0 ? n : 0)), final, batch});
        *written = n;
        return final ? finalStatus : status;
    }
};

// The shared transient heap the engine makes before any channel exists.
struct SharedHeap {
    SharedHeap() { TransientHeap::CreateInstance(); }
    ~SharedHeap() { TransientHeap::DestroyInstance(); }
};

// Writes data the way a chain above does: unconsumed bytes are presented again with the next
// piece; the last write is final. Returns the statuses of the writes.
inline std::vector<WriteStatus> WriteInPieces(WriteStream* s, const std::string& data, size_t piece) {
    std::vector<WriteStatus> statuses;
    std::string pending;
    size_t at = 0;
    if (piece == 0) piece = data.size() ? data.size() : 1;
    do {
        size_t n = std::min(piece, data.size() - at);
        pending.append(data, at, n);
        at += n;
        bool final = at == data.size();
        int32_t written = 0;
        statuses.push_back(s->Write(pending.data(), int32_t(pending.size()), final, &written));
        if (written > 0) pending.erase(0, size_t(written));
    } while (at < data.size());
    return statuses;
}

namespace Corpus {

// Text that reads like web pages: markup, words with a skewed distribution, numbers.
inline std::string Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
        "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
        "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
        "more", "when", "will", "would", "who", "so", "no", "accelerator", "connection", "network",
        "browser", "message", "window", "dial-up", "server", "compression", "dictionary", "grammar"};
    static const char* const kTags[] = {"<p>", "</p>\n", "<div class=\"item\">", "</div>\n", "<a href=\"/page",
                                        "\">", "</a>", "<li>", "</li>\n", "<span style=\"color:#333\">",
                                        "</span>", "<br/>\n", "<td>", "</td>"};
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
        uint32_t r = rng() % 100;
        if (r < 12) {
            out += kTags[rng() % (sizeof kTags / sizeof *kTags)];
        } else if (r < 15) {
            out += std::to_string(rng() % 100000);
            out += ' ';
        } else {
            // Zipf-like: low indexes far more often.
            uint32_t n = sizeof kWords / sizeof *kWords;
            uint32_t i = uint32_t(double(n) * std::pow(double(rng() % 10000) / 10000.0, 3.0));
            out += kWords[i % n];
            out += (rng() % 13 == 0) ? ". " : " ";
        }
    }
    out.resize(size);
    return out;
}

// Structured binary: little-endian records with slowly changing fields and some noise.
inline std::string Binary(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    uint32_t counter = 1000;
    while (out.size() < size) {
        counter += rng() % 5;
        uint32_t fields[4] = {counter, uint32_t(0x00010000u | (rng() % 4)), uint32_t(rng() % 256), 0xDEADBEEFu};
        out.append(reinterpret_cast<const char*>(fields), sizeof fields);
        if (rng() % 7 == 0) out.push_back(char(rng()));
    }
    out.resize(size);
    return out;
}

inline std::string Random(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = char(rng());
    return out;
}

}  // namespace Corpus

inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
