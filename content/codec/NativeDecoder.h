// Decoder of the native compressed format. It is fed arbitrary slices and can stop
// inside any coded decision: every decision is one resumable step that starts from
// a snapshot of the coder registers, so a step that runs out of input is simply
// redone when the caller comes back with more.
#pragma once

#include <cstdint>

#include "content/codec/NativeCoder.h"
#include "content/codec/NativeModel.h"

class Buffer;
class TransientHeap;
class WriteStream;

class NativeDecoder {
public:
    NativeDecoder(uint32_t variant, TransientHeap* heap, WriteStream* sinkStream, Buffer* sinkBuffer,
                  uint32_t bodyChunk, bool setUpNow, uint8_t literalFlag);
    ~NativeDecoder();
    NativeDecoder(const NativeDecoder&) = delete;
    NativeDecoder& operator=(const NativeDecoder&) = delete;

    // Fresh model; also leaves raw mode. False when memory ran out.
    bool Setup();
    void Release();

    // 1, or 0 on failure (the model is then of no further use until Setup). consumed is the count of
    // leading bytes used; the caller presents the rest again, with more appended, next time.
    // final marks the last input of the message or of the stream.
    int Decode(const uint8_t* data, int32_t length, bool final, int32_t* consumed);

    // Output goes to the stream's BatchWrite when there is one, else (non-empty output only) to the buffer.
    void SetSink(WriteStream* stream, Buffer* buffer) {
        m_sinkStream = stream;
        m_sinkBuffer = buffer;
    }
    void EnableSink(bool on) { m_sinkEnabled = on; }

    bool IsRaw() const { return m_raw; }
    // A message has begun and neither its end mark nor the raw switch has come yet.
    bool InMessage() const { return m_coderStarted && !m_raw; }
    uint16_t MessageCount() const { return m_model.MessageCount(); }
    bool HasModel() const { return m_model.IsSetUp(); }

    // Takes a model built elsewhere (an encoder's hand-over).
    void AdoptModel(NativeModel* model);
    NativeModel* Model() { return &m_model; }

private:
    enum State : uint8_t {
        kBetween = 0,
        kControl = 1,
        kSplit = 2,
        kGroupSymbol = 5,
        kLiteral = 6,
        kChoice = 7,
    };

    int Run(int32_t* consumed);
    // One coded decision as a resumable step: 1 decoded, 0 out of input (call ends), -1 malformed.
    int Step(const uint16_t* cum, int n, int* symbol, int32_t* consumed, int withoutRenormalising = 0,
             bool ordered = true);
    bool FinishSymbol(uint16_t b);
    void Output(const uint8_t* data, uint32_t n);  // staged, final flag clear
    void OutputTail(uint16_t b);                    // b's bytes (variant 1: without the first)
    void Flush();
    void Emit(const uint8_t* data, uint32_t n, bool final);  // a write of its own, after what is staged
    void Write(const uint8_t* data, uint32_t n, bool final);

    uint32_t m_variant;
    uint32_t m_bodyChunk;
    uint8_t m_literalFlag;
    NativeModel m_model;

    uint16_t m_a = 0;  // the last symbol of the message rule
    uint8_t m_c = 0;   // the last byte output
    uint16_t m_prev = 0;
    uint16_t m_cur = 0;
    uint32_t m_ctx = 0;
    bool m_raw = false;
    bool m_coderStarted = false;
    bool m_forceLookup = false;

    TransientHeap* m_heap;
    WriteStream* m_sinkStream;
    Buffer* m_sinkBuffer;
    bool m_sinkEnabled = true;

    const uint8_t* m_in = nullptr;
    int32_t m_inLen = 0;
    int32_t m_outCount = 0;
    bool m_final = false;

    NativeArithmeticDecoder m_coder;

    uint32_t m_lo = 0;  // group search: the interval [lo, lo + n) of groups still possible
    uint32_t m_n = 0;

    uint8_t m_state = kBetween;

    static constexpr uint32_t kStageSize = 4096;
    uint32_t m_staged = 0;
    uint8_t m_stage[kStageSize];
};
