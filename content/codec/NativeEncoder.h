// Encoder of the native compressed format: parses its input greedily into nodes
// of the shared grammar, codes one control value per symbol and what it calls for,
// and keeps the grammar in step exactly as the decoder will. It falls back to
// sending the rest of a message unchanged when compression does not pay, or when
// a decision could not be coded so that the decoder reads it back.
#pragma once

#include <cstdint>

#include "content/codec/NativeCoder.h"
#include "content/codec/NativeModel.h"

class Buffer;
class NativeDecoder;
class TransientHeap;
class WriteStream;

class NativeEncoder {
public:
    // Without setUpNow the model waits for Setup.
    NativeEncoder(uint32_t variant, TransientHeap* heap, WriteStream* sinkStream, Buffer* sinkBuffer,
                  uint32_t bodyChunk, uint8_t literalFlag, bool setUpNow = true);
    ~NativeEncoder();
    NativeEncoder(const NativeEncoder&) = delete;
    NativeEncoder& operator=(const NativeEncoder&) = delete;

    // Fresh model with empty search index; leaves raw mode. False when memory ran out.
    bool Setup();
    void Release();

    // 1, or 0 on failure (the model is then of no further use until Setup). consumed is the count
    // of leading bytes used; in variant 1 the last byte of the last coded symbol is not counted,
    // because the next symbol starts with it. A call without data does nothing.
    int Encode(const uint8_t* data, int32_t length, bool final, int32_t* consumed);

    // Gives the model to a decoder made without one; this encoder keeps nothing.
    void HandOverModel(NativeDecoder* decoder);

    void SetSink(WriteStream* stream, Buffer* buffer) {
        m_sinkStream = stream;
        m_sinkBuffer = buffer;
    }
    void EnableOutput(bool on) { m_outputEnabled = on; }

    bool IsRaw() const { return m_raw; }
    // Padding bits in the last byte of the last message that ended with its end mark.
    int LastPadding() const { return m_lastPadding; }
    uint16_t MessageCount() const { return m_model.MessageCount(); }
    bool HasModel() const { return m_model.IsSetUp(); }
    NativeModel* Model() { return &m_model; }

    // The longest node whose expansion starts the input at pos, or -1 when more input could still
    // change the answer and the call is not final. Exposed for tests of the search index.
    int32_t FindLongestNode(const uint8_t* in, uint32_t left, bool final) const;
    // Whether the search index is the prefix tree of all filed expansions (tests).
    bool CheckIndex() const;

private:
    int Run();
    void SwitchToRaw(uint32_t at);

    static void PutByte(void* self, uint8_t b);
    void EmitByte(uint8_t b);
    void Deliver(bool final, bool always);
    void Write(const uint8_t* data, uint32_t n, bool final);
    // Codes (when output is on) and updates, in every case.
    void CodeControl(uint16_t v);
    void CodeNumber(NumberModel* nm, uint32_t N);
    void CodeLiteral(uint8_t x);

    // Search index: per node its parent and its children filed by (next byte & 3), the four
    // buckets one after another in one array. Only encoders keep it, beside the model, in chunks
    // of node slots made as ids are filed.
    struct IndexNode {
        uint16_t* children;
        uint16_t count[4];
        uint16_t capacity;
        uint16_t parent;
        uint8_t filed;
    };
    const IndexNode* IndexOf(uint32_t id) const {
        const IndexNode* chunk = m_index[id / NativeModel::kChunkNodes];
        return chunk ? chunk + id % NativeModel::kChunkNodes : &kNoChildren;
    }
    IndexNode* IndexSlot(uint32_t id);
    static uint32_t BucketStart(const IndexNode* x, int k) {
        uint32_t at = 0;
        for (int i = 0; i < k; ++i) at += x->count[i];
        return at;
    }
    bool SetUpIndex();
    void ReleaseIndex();
    // A model set up again (at an end of message) starts with an empty index.
    bool FollowModel();
    bool FileNode(uint16_t id);
    void UnfileNode(uint16_t id);
    bool AddChild(uint16_t parent, uint16_t child, int k);
    void RemoveChild(uint16_t parent, uint16_t child, int k);

    static const IndexNode kNoChildren;
    IndexNode* m_index[NativeModel::kChunks] = {};
    uint32_t m_indexGeneration = 0;

    uint32_t m_variant;
    uint32_t m_bodyChunk;
    uint8_t m_literalFlag;
    bool m_handedOver = false;
    NativeModel m_model;

    uint8_t m_c = 0;
    uint16_t m_prev = 0;
    uint32_t m_ctx = 0;
    bool m_raw = false;

    uint64_t m_messageIn = 0;
    uint64_t m_messageOut = 0;

    TransientHeap* m_heap;
    WriteStream* m_sinkStream;
    Buffer* m_sinkBuffer;
    bool m_outputEnabled = true;

    bool m_final = false;
    uint32_t m_outCount = 0;
    uint32_t m_inLen = 0;
    uint32_t m_pos = 0;
    const uint8_t* m_in = nullptr;

    NativeArithmeticEncoder m_coder;
    int m_lastPadding = 0;

    static constexpr uint32_t kStageSize = 4096;
    uint32_t m_staged = 0;
    uint8_t m_stage[kStageSize];
};
