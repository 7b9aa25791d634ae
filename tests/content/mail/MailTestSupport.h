// Helpers of the mail tests: a corpus of small messages, a sink at the bottom of a
// chain, a pump that feeds a chain the way the proxy does (unconsumed bytes come
// again in front of the next piece), and chunkings of an input.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/core/Stream.h"
#include "support/StreamDoubles.h"

namespace mailtest {

// "a\nb\n" -> "a\r\nb\r\n".
std::string Crlf(const std::string& lf);

struct CorpusMessage {
    std::string name;
    std::string text;  // the message without its terminator line
    bool followable;   // the scanner can walk it to the end
};
const std::vector<CorpusMessage>& Corpus();

// A small PNG-like binary blob with every byte value, line feeds and the escape bytes.
std::string BinaryBlob(size_t n, uint32_t seed);

// The line-feed escaping of compressed parts ('\n' -> 'K', 'K' -> "YK", 'Y' -> "YY").
std::string Escape(const std::string& in);
std::string Unescape(const std::string& in);
// bzip2 with block size 1, and its inverse ("<bunzip2 ...>" on failure).
std::string Bzip2(const std::string& in);
std::string Bunzip2(const std::string& in);
// Bytes as base64 lines of 76 characters, each ending in CR LF.
std::string Base64Lines(const std::string& bytes);

// Keeps every byte written and each write's final flag.
class Sink : public StringWriteStream {
public:
    std::vector<std::pair<std::string, bool>> writes;
    WriteStatus answer = WS_ACCEPTED;  // for non-final writes; final ones answer complete

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                    int32_t* written) override;
    bool Close(int32_t) override {
        open = false;
        return true;
    }
    bool IsOpen() override { return open; }
    bool IsEmpty() override { return bytes.empty(); }
    int32_t GetBufferedLength() override { return int32_t(bytes.size()); }
    void StartBatchWrites() override { m_batchByteCount = 0; }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;

    bool open = true;
};

// What feeding a chain came to.
struct PumpResult {
    int status = -1;        // the first answer other than 1; -1 when none came
    size_t consumed = 0;    // input bytes the chain took up to then
};

// Feeds input in the pieces that cuts (ascending offsets) make, like the proxy's
// pump: each write presents every byte not yet taken; a piece is written again
// while the chain takes something and answers 1; the first other answer stops.
// With final set, the last piece goes as a final write.
PumpResult Pump(WriteStream* top, const std::string& input, const std::vector<size_t>& cuts, bool final = false);

// One tunnel packet as the server would read it.
struct Packet {
    int type;
    uint32_t channel;
    uint32_t cds;  // compression id of a type-6 packet
    std::string payload;  // after the compression id
};
// Splits a tunnel byte stream into packets; stops at a short or bad one.
std::vector<Packet> ParsePackets(const std::string& bytes);
// The payloads of one channel joined, each run of packets of one kind ("D" data,
// "B", "C" compressed) as one entry.
std::vector<std::pair<std::string, std::string>> Runs(const std::vector<Packet>& packets);

// Stands in for a shared channel compressor: passes bytes on unchanged.
class PassThroughCompressor : public LayeredWriteStream {
public:
    PassThroughCompressor() : LayeredWriteStream(nullptr) {}
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        ++writes;
        WriteStatus s = m_next->Write(data, length, final, written);
        return final && s == WS_ACCEPTED ? WS_COMPLETE : s;
    }
    int writes = 0;
};

// Makes the given compressors the mail layers' channel B and C compressors while
// it lives (either may be null), and deletes them at its end.
class CompressorScope {
public:
    CompressorScope(LayeredWriteStream* b, LayeredWriteStream* c);
    ~CompressorScope();
    CompressorScope(const CompressorScope&) = delete;
    CompressorScope& operator=(const CompressorScope&) = delete;
};

// Cut points of random pieces of 1 to maxPiece bytes.
std::vector<size_t> RandomCuts(size_t length, size_t maxPiece, std::mt19937* rng);
// Cut points of pieces of exactly n bytes.
std::vector<size_t> EvenCuts(size_t length, size_t n);

}  // namespace mailtest
