/*
 * Runs the native encoder and decoder as links in a stream chain. Each call aims the engine's sink
 * at the next stream or at the caller's buffer, codes what it can, and then decides whether the
 * model is kept, given back or set up afresh. Resets happen at the end of an entity or compressed
 * unit, or after a failed decode in the read stream. The raw flag that IsRaw() reports is a copy
 * refreshed by these calls. A stream whose engine could not be made still exists, but its writes
 * fail and its reads deliver no text.
 */
#include "content/codec/NativeCodecStreams.h"

#include <new>

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"

namespace {

const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// The model lives on a private heap or on the shared one.
TransientHeap* TakeHeap(const NativeCodecParams* params, bool* own) {
    *own = params->ownHeap != 0;
    // A failed allocation gives null here, and the constructors then stop before making an engine.
    if (*own) return new (std::nothrow) TransientHeap();
    return TransientHeap::GetInstance();
}

// Call it after FreeEngine: the engine was built on this heap and must be gone before a private
// one is deleted. The shared heap is left alone.
void ReturnHeap(TransientHeap* heap, bool own) {
    if (own) delete heap;
}

// The engine object itself always comes from the shared heap.
template <class Engine, class... Args>
Engine* MakeEngine(Args... args) {
    // Placement new on a heap block means that plain delete must not be used on the result;
    // FreeEngine is its counterpart. Null comes back when there is no shared heap or no room.
    TransientHeap* shared = TransientHeap::GetInstance();
    void* block = shared ? shared->Allocate(sizeof(Engine)) : nullptr;
    return block ? new (block) Engine(args...) : nullptr;
}

// Whether a model was held has to be asked before the destructor runs. ModelReleased is called
// last, once the memory has really been given back.
template <class Engine>
void FreeEngine(Engine* engine) {
    if (!engine) return;
    const bool hadModel = engine->HasModel();
    engine->~Engine();
    TransientHeap::GetInstance()->Free(engine);
    if (hadModel) TransientHeap::ModelReleased();
}

}  // namespace

// ---------------------------------------------------------------- compressing write stream

NativeCompressWriteStream::NativeCompressWriteStream(WriteStream* next, const NativeCodecParams* params)
    : LayeredWriteStream(next) {
    if (!params) return;
    m_heap = TakeHeap(params, &m_ownHeap);
    if (!m_heap) return;
    const bool primed = params->hasDictionary && params->dictionary && params->dictionaryLength > 0;
    // Priming encodes the dictionary right here in the constructor, so a primed compressor cannot
    // put off its model.
    m_modelWaiting = params->modelAtFirstWrite && !primed;
    m_engine = MakeEngine<NativeEncoder>(uint32_t(params->w1), m_heap, next, static_cast<Buffer*>(nullptr),
                                         uint32_t(params->w3), uint8_t(params->w4), !m_modelWaiting);
    if (!m_engine) {
        ENGINE_LOG(kLogError, "native compressor: no memory for its engine");
        return;
    }
    m_messageLimit = params->w2;
    m_resetAfterRaw = params->resetAfterRaw != 0;
    m_spillLimit = params->w5;
    m_oneMessage = params->oneMessage != 0;
    if (primed) {
        int32_t used;
        // With output off, the dictionary only trains the model and none of its coded form reaches
        // the next stream.
        m_engine->EnableOutput(false);
        if (m_engine->Encode(Bytes(params->dictionary), params->dictionaryLength, true, &used) != 1)
            ENGINE_LOG(kLogError, "native compressor: priming with the dictionary failed");
        m_engine->EnableOutput(true);
    }
    m_rawMirror = m_engine->IsRaw();
}

NativeCompressWriteStream::~NativeCompressWriteStream() {
    FreeEngine(m_engine);
    ReturnHeap(m_heap, m_ownHeap);
}

// Batched input is refused with nothing taken. Callers use Write, which opens its own batch on the
// next stream.
WriteStatus NativeCompressWriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

// Called only after a final write, so a model is never replaced in the middle of an entity. The
// decompressing read stream makes the same two tests at the end of a unit; change them together,
// since two ends that reset at different points no longer share the same model. With a limit of
// 100 and one message per entity, the hundredth entity triggers the reset.
void NativeCompressWriteStream::ResetIfDue() {
    if ((m_resetAfterRaw && m_engine->IsRaw()) || int32_t(m_engine->MessageCount()) == m_messageLimit) {
        m_engine->Release();
        if (!m_engine->Setup()) ENGINE_LOG(kLogError, "native compressor: no memory to set its model up again");
    }
}

WriteStatus NativeCompressWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    WriteStatus result = final ? WS_COMPLETE : WS_ACCEPTED;
    if (!m_engine || !m_next) return WS_FATAL;
    const char* in = data;
    int32_t inLength = data ? length : 0;
    // Once spilling has begun it stays on: new bytes queue behind the kept ones and the engine is
    // fed from the buffer, which preserves their order.
    if (m_spilling) {
        if (inLength > 0) m_spill.Append(data, inLength);
        m_spill.Peek(&in, &inLength);
    }
    if (inLength <= 0 && !final) {
        m_rawMirror = m_engine->IsRaw();
        return result;
    }
    // Taken before any work, so that the end of this call can tell whether the model was lost
    // during it.
    bool hadModel = m_engine->HasModel();
    m_next->StartBatchWrites();
    if (inLength <= 0) {
        // An empty final write ends the entity below; the engine's message stays open.
        int32_t w;
        m_next->BatchWrite("", 0, true, &w);
    } else {
        m_engine->SetSink(m_next, nullptr);
        if (m_modelWaiting) {
            m_modelWaiting = false;
            if (!m_engine->Setup()) ENGINE_LOG(kLogError, "native compressor: no memory to set its model up");
            // The value taken above predates this set-up and would hide a model that is gone again
            // by the end of the call.
            hadModel = true;
        }
        int32_t used = 0;
        // The encoder may take fewer bytes than offered. A failure does not return from here,
        // because the batch opened above still has to be committed.
        if (m_engine->Encode(Bytes(in), inLength, final, &used) != 1) {
            ENGINE_LOG(kLogError, "native compressor: encoding failed");
            result = WS_FATAL;
        }
        *written = used;
        if (m_spilling) {
            // The caller's bytes are already in the spill buffer, so all of them count as written
            // whatever the engine took.
            m_spill.Consume(used);
            *written = length;
        } else if (m_spillLimit > 0 && inLength - used >= m_spillLimit) {
            // The leftover is large enough to keep here instead of having the caller present it
            // again. With a limit of 100, a write of 500 of which 380 are used leaves 120: they
            // are kept, 500 is reported, and a next write of 50 offers the engine 170. A limit of
            // 0 turns this off.
            m_spill.Append(in + used, inLength - used);
            m_spilling = true;
            *written = length;
        }
    }
    m_next->CommitBatchWrites();
    if (final) ResetIfDue();
    // Copied before the one-message release below, so that IsRaw() does not depend on what the
    // release does to the engine.
    m_rawMirror = m_engine->IsRaw();
    // An empty final write is left out because it does not close the engine's message. An engine
    // that went raw has no model left to give back.
    if (final && m_oneMessage && inLength > 0 && m_engine->HasModel()) {
        // The message is out; a later one would start afresh.
        m_engine->Release();
        m_modelWaiting = true;
    }
    if (hadModel && !m_engine->HasModel()) TransientHeap::ModelReleased();  // given back, or gone raw
    return result;
}

// ---------------------------------------------------------------- decompressing read stream

NativeDecompressReadStream::NativeDecompressReadStream(ReadStream* inner, const NativeCodecParams* params)
    : LayeredReadStream(inner) {
    if (!params) return;
    m_heap = TakeHeap(params, &m_ownHeap);
    if (!m_heap) return;
    // Made without a sink, since each Read aims it at the buffer of its own caller.
    m_engine = MakeEngine<NativeDecoder>(uint32_t(params->w1), m_heap, static_cast<WriteStream*>(nullptr),
                                         static_cast<Buffer*>(nullptr), uint32_t(params->w3), true,
                                         uint8_t(params->w4));
    if (!m_engine) {
        ENGINE_LOG(kLogError, "native decompressor: no memory for its engine");
        return;
    }
    m_messageLimit = params->w2;
    m_resetAfterRaw = params->resetAfterRaw != 0;
    if (params->hasDictionary && params->dictionary && params->dictionaryLength > 0) {
        int32_t used;
        m_engine->EnableSink(false);
        // The dictionary must decode without error and also end exactly at a message end.
        // Otherwise the half-trained model is dropped, not used.
        if (m_engine->Decode(Bytes(params->dictionary), params->dictionaryLength, true, &used) != 1 ||
            m_engine->InMessage()) {
            ENGINE_LOG(kLogError, "native decompressor: priming with the dictionary failed");
            m_engine->Release();
        }
        m_engine->EnableSink(true);
    }
    m_rawMirror = m_engine->IsRaw();
}

NativeDecompressReadStream::~NativeDecompressReadStream() {
    FreeEngine(m_engine);
    ReturnHeap(m_heap, m_ownHeap);
}

// Input still waiting belongs to the old model's history and would be misread by a fresh one, so
// it goes too.
bool NativeDecompressReadStream::SetUpAgain() {
    m_pending.Clear();
    m_engine->Release();
    return m_engine->Setup();
}

int32_t NativeDecompressReadStream::Read(Buffer* into, int32_t max, int32_t* got) {
    *got = 0;
    if (!m_next) return 0;
    // New bytes land behind any that the decoder left unconsumed at the previous read.
    int32_t status = m_next->Read(&m_pending, max, got);
    if (!m_engine) return 0;
    // The caller has to pass the number of compressed bytes left in the unit as max. For a unit of
    // 700, a read that gets 300 is not final, and the next one, asking for 400 and getting them,
    // is. A max of 0 with nothing read also counts as the end.
    const bool final = *got == max;  // the inner stream delivered the rest of the compressed unit
    const char* data;
    int32_t length;
    m_pending.Peek(&data, &length);
    if (length > 0) {
        m_engine->SetSink(nullptr, into);
        int32_t used = 0;
        int ok = m_engine->Decode(Bytes(data), length, final, &used);
        // The buffer belongs to the caller and may not outlive this call, so the engine must not
        // keep pointing at it.
        m_engine->SetSink(nullptr, nullptr);
        m_pending.Consume(used);
        // A shared channel must not keep a broken model for every later connection.
        if (ok != 1 || (final && m_engine->InMessage())) {
            ENGINE_LOG(kLogError, ok != 1 ? "native decompressor: decoding failed; the channel's codec is set up again"
                                  : "native decompressor: compressed unit ends inside a message; the channel's "
                                    "codec is set up again");
            if (!SetUpAgain()) ENGINE_LOG(kLogError, "native decompressor: no memory to set its model up again");
            m_rawMirror = m_engine->IsRaw();
            // The failure replaces the inner stream's status, while got still counts the
            // compressed bytes read.
            return 0;
        }
    }
    // Reached even when there was nothing to decode, so a unit that ends with an empty read still
    // gets its reset.
    if (final && ((m_resetAfterRaw && m_engine->IsRaw()) || int32_t(m_engine->MessageCount()) == m_messageLimit)) {
        if (!SetUpAgain()) ENGINE_LOG(kLogError, "native decompressor: no memory to set its model up again");
    }
    m_rawMirror = m_engine->IsRaw();
    return status;
}

// ---------------------------------------------------------------- decompressing write stream

NativeDecompressWriteStream::NativeDecompressWriteStream(WriteStream* next, const NativeCodecParams* params,
                                                         Buffer* primedText)
    : LayeredWriteStream(next) {
    if (!params) return;
    m_heap = TakeHeap(params, &m_ownHeap);
    if (!m_heap) return;
    const uint32_t variant = uint32_t(params->w1);
    const bool encodeAndHandOver = params->w2 == 1;
    const uint32_t chunk = uint32_t(params->w4);
    const uint8_t literalFlag = uint8_t(params->w5);
    // When a primer will hand its model over, the decoder is told not to set up one of its own
    // first.
    m_engine = MakeEngine<NativeDecoder>(variant, m_heap, next, static_cast<Buffer*>(nullptr), chunk,
                                         !encodeAndHandOver, literalFlag);
    if (!m_engine) {
        ENGINE_LOG(kLogError, "native decompressor: no memory for its engine");
        return;
    }
    m_messageLimit = params->w3;
    m_resetAfterRaw = params->resetAfterRaw != 0;
    m_oneMessage = params->oneMessage != 0;
    const bool primed = params->hasDictionary && params->dictionary && params->dictionaryLength > 0;
    if (primed && !encodeAndHandOver) {
        int32_t used;
        // Decoding the stored object trains the model and can yield its text in the same pass;
        // without a buffer for it, the text is discarded.
        if (primedText)
            m_engine->SetSink(nullptr, primedText);
        else
            m_engine->EnableSink(false);
        // A dictionary that does not decode leaves no model to decode the body with.
        if (m_engine->Decode(Bytes(params->dictionary), params->dictionaryLength, true, &used) != 1 ||
            m_engine->InMessage()) {
            ENGINE_LOG(kLogError, "native decompressor: priming with the stored object failed");
            m_engine->Release();
            if (primedText) primedText->Clear();
        }
        // Ends the use of primedText as the sink, so body text goes to the next stream and not
        // into the caller's buffer.
        m_engine->SetSink(next, nullptr);
        m_engine->EnableSink(true);
    } else if (primed) {
        // In this mode the dictionary is encoded instead of decoded: a temporary encoder with the
        // same variant, chunk, literal flag and heap learns from it, and its model then passes to
        // the decoder. The shared heap argument matters because the model outlives the encoder
        // that built it.
        NativeEncoder* primer = MakeEngine<NativeEncoder>(variant, m_heap, static_cast<WriteStream*>(nullptr),
                                                          static_cast<Buffer*>(nullptr), chunk, literalFlag);
        if (primer) {
            int32_t used;
            primer->EnableOutput(false);
            if (primer->Encode(Bytes(params->dictionary), params->dictionaryLength, true, &used) == 1)
                primer->HandOverModel(m_engine);
            else
                ENGINE_LOG(kLogError, "native decompressor: priming with the dictionary failed");
            FreeEngine(primer);
        }
    }
    m_rawMirror = m_engine->IsRaw();
}

NativeDecompressWriteStream::~NativeDecompressWriteStream() {
    FreeEngine(m_engine);
    ReturnHeap(m_heap, m_ownHeap);
}

WriteStatus NativeDecompressWriteStream::BatchWrite(const char*, int32_t, bool, int32_t* written) {
    *written = 0;
    return WS_FATAL;
}

WriteStatus NativeDecompressWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    WriteStatus result = final ? WS_COMPLETE : WS_ACCEPTED;
    if (!m_engine || !m_next) return WS_FATAL;
    if (length <= 0 && !final) {
        m_rawMirror = m_engine->IsRaw();
        return result;
    }
    m_next->StartBatchWrites();
    // Aim also clears the held end, so every write starts with none pending.
    m_endHold.Aim(m_next);
    m_engine->SetSink(m_oneMessage ? static_cast<WriteStream*>(&m_endHold) : m_next, nullptr);
    // Compared after decoding to see whether a message ended in this call. Testing for a
    // difference, not for a larger value, still works when the 16-bit count wraps from 65535 to 0.
    const uint16_t messagesBefore = m_engine->MessageCount();
    const bool hadModel = m_engine->HasModel();
    int32_t used = 0;
    // An empty final write is decoded as well, so that the check below can notice a message left
    // open by earlier writes.
    if (m_engine->Decode(Bytes(data), length, final, &used) != 1) {
        ENGINE_LOG(kLogError, "native decompressor: decoding failed");
        result = WS_FATAL;
    } else if (final && m_engine->InMessage()) {
        // The entity ended before its end mark: a truncated body is not a complete one.
        ENGINE_LOG(kLogError, "native decompressor: body ends inside a compressed message");
        result = WS_FATAL;
    }
    *written = used;
    // The order from here on matters: the model is released, the release is reported, and only
    // then does a held end go down. The next stream may react to that end by building a model of
    // its own.
    if (m_oneMessage && m_engine->HasModel() && (m_engine->MessageCount() != messagesBefore || m_engine->IsRaw()))
        m_engine->Release();
    if (hadModel && !m_engine->HasModel()) TransientHeap::ModelReleased();  // given back, or gone raw
    // The hold is about to lose its target, so the engine must stop pointing at it.
    m_engine->SetSink(m_next, nullptr);
    if (m_endHold.Pending()) {
        int32_t w = 0;
        m_next->BatchWrite("", 0, true, &w);
    }
    m_endHold.Aim(nullptr);
    m_next->CommitBatchWrites();
    // With the ResponseBody values neither test succeeds (no reset after raw, limit -1), so a
    // model given back above is not set up again here.
    if (final && ((m_resetAfterRaw && m_engine->IsRaw()) || int32_t(m_engine->MessageCount()) == m_messageLimit)) {
        m_engine->Release();
        if (!m_engine->Setup()) ENGINE_LOG(kLogError, "native decompressor: no memory to set its model up again");
    }
    m_rawMirror = m_engine->IsRaw();
    return result;
}

// The decoder is told that the end was delivered although nothing has gone down yet; the outer
// Write sends it later. A final write that carries bytes is not held and passes straight through.
WriteStatus NativeDecompressWriteStream::EndHold::BatchWrite(const char* data, int32_t length, bool final,
                                                             int32_t* written) {
    if (final && length <= 0) {
        *written = 0;
        m_pending = true;
        return WS_COMPLETE;
    }
    return m_next->BatchWrite(data, length, final, written);
}

WriteStatus NativeDecompressWriteStream::EndHold::Write(const char* data, int32_t length, bool final,
                                                        int32_t* written) {
    // Goes down as a batched write too, since the outer Write already has a batch open on the
    // target.
    return BatchWrite(data, length, final, written);
}
