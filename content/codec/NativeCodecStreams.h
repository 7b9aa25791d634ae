// The native engine in the engine's stream chains: a compressing write stream, a
// decompressing read stream (the tunnel's shared channel decompressors) and a
// decompressing write stream (response bodies). Each owns its engine and may prime
// it with a dictionary.
#pragma once

#include <cstdint>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class NativeDecoder;
class NativeEncoder;
class TransientHeap;

// Read once by a stream's constructor. The words mean different things per class:
//            compress        decompress read   decompress write
//   W1       variant         variant           variant
//   W2       message limit   message limit     priming mode (0 decode, 1 encode and hand over)
//   W3       body chunk      body chunk        message limit
//   W4       literal flag    literal flag      body chunk
//   W5       spill limit     -                 literal flag
// A message limit is compared with the engine's 16-bit message count, so -1 never matches.
struct NativeCodecParams {
    uint8_t ownHeap;        // 1: a private TransientHeap for the model; 0: the shared one
    uint8_t hasDictionary;
    uint8_t resetAfterRaw;
    const char* dictionary;
    int32_t dictionaryLength;
    int32_t w1, w2, w3, w4, w5;
    // Compressor only: the model is set up by the first write that has bytes to code, so a
    // compressor that is never written to costs no model.
    uint8_t modelAtFirstWrite = 0;
    // One message through the stream's life (a response body, a stored object's re-coding): its
    // model is given back as soon as the message ends, so that the next model a response needs
    // (the Keep re-coding) never lives beside it. A decoder gives it back before its final write
    // goes down; a compressor after its final write.
    uint8_t oneMessage = 0;

    // The values each use of the engine passes.
    static NativeCodecParams ChannelCompressor(int32_t messageLimit) {
        return {1, 0, 1, nullptr, 0, 0, messageLimit, 128, 0, 0x7fffffff};
    }
    static NativeCodecParams ChannelDecompressor(int32_t messageLimit) {
        return {1, 0, 1, nullptr, 0, 0, messageLimit, 128, 0, 0};
    }
    static NativeCodecParams RequestBody() { return {0, 0, 0, nullptr, 0, 1, -1, 2048, 0, 0x7fffffff}; }
    // Use Default and Save and Process without a dictionary; Keep with the stored object.
    static NativeCodecParams ResponseBody(const char* dictionary = nullptr, int32_t length = 0) {
        return {0, uint8_t(dictionary && length > 0), 0, dictionary, length, 1, 0, -1, 2048, 0};
    }
    // Made for every Keep response and written to only when the body differs from the stored object.
    static NativeCodecParams KeepRecompression() { return {0, 0, 0, nullptr, 0, 1, -1, 2048, 0, 0, 1}; }
    // The same values for a stream that carries one message (a response body, its re-coding).
    NativeCodecParams OneMessage() const {
        NativeCodecParams p = *this;
        p.oneMessage = 1;
        return p;
    }
};

// Channel message limits: A and C reset after 100 messages, B after 200.
constexpr int32_t kChannelAMessageLimit = 100;
constexpr int32_t kChannelBMessageLimit = 200;
constexpr int32_t kChannelCMessageLimit = 100;

class NativeCompressWriteStream : public LayeredWriteStream {
public:
    NativeCompressWriteStream(WriteStream* next, const NativeCodecParams* params);
    ~NativeCompressWriteStream() override;

    // Whole pieces only: unconsumed bytes are presented again by the caller.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

    bool IsRaw() const { return m_rawMirror; }
    NativeEncoder* Engine() { return m_engine; }

private:
    void ResetIfDue();

    NativeEncoder* m_engine = nullptr;
    TransientHeap* m_heap = nullptr;
    bool m_ownHeap = false;
    LinearBuffer m_spill{1016};
    int32_t m_messageLimit = -1;
    bool m_rawMirror = false;
    bool m_resetAfterRaw = false;
    bool m_spilling = false;
    int32_t m_spillLimit = 0;
    bool m_modelWaiting = false;
    bool m_oneMessage = false;
};

class NativeDecompressReadStream : public LayeredReadStream {
public:
    NativeDecompressReadStream(ReadStream* inner, const NativeCodecParams* params);
    ~NativeDecompressReadStream() override;

    // Reads up to max compressed bytes from the inner stream (got counts them) and appends what
    // they decode to. A read that delivers exactly max ends the compressed unit.
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;

    bool IsRaw() const { return m_rawMirror; }
    NativeDecoder* Engine() { return m_engine; }

private:
    bool SetUpAgain();

    NativeDecoder* m_engine = nullptr;
    TransientHeap* m_heap = nullptr;
    bool m_ownHeap = false;
    LinearBuffer m_pending{1016};
    int32_t m_messageLimit = -1;
    bool m_rawMirror = false;
    bool m_resetAfterRaw = false;
};

class NativeDecompressWriteStream : public LayeredWriteStream {
public:
    // primedText, when given, receives the text the dictionary decodes to (decoding priming only);
    // it is left empty when priming fails.
    NativeDecompressWriteStream(WriteStream* next, const NativeCodecParams* params, Buffer* primedText = nullptr);
    ~NativeDecompressWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

    bool IsRaw() const { return m_rawMirror; }
    NativeDecoder* Engine() { return m_engine; }

private:
    // The decoder's sink while one message goes through: passes every write on except an empty
    // final one, which waits until the model is given back.
    class EndHold : public LayeredWriteStream {
    public:
        EndHold() : LayeredWriteStream(nullptr) {}
        ~EndHold() override { DetachNext(); }
        void Aim(WriteStream* next) {
            m_next = next;
            m_pending = false;
        }
        WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
        WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
        bool Pending() const { return m_pending; }

    private:
        bool m_pending = false;
    };

    NativeDecoder* m_engine = nullptr;
    TransientHeap* m_heap = nullptr;
    bool m_ownHeap = false;
    int32_t m_messageLimit = -1;
    bool m_rawMirror = false;
    bool m_resetAfterRaw = false;
    bool m_oneMessage = false;
    EndHold m_endHold;
};
