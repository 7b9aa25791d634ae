/*
 * Takes a GIF body in arbitrary pieces and puts out a complete GIF file. Write runs a state
 * machine over the image header, then the frame headers with their colour tables, then one bit
 * string holding the pixels of all frames. The output needs each frame's header next to its
 * pixels, so PutFrameBytes holds back the later headers until DecodePixels reaches their frame.
 * DecodePixels and DecodePixel keep their position in members, so they can stop inside a pixel and
 * go on at the next Write. Context tables live for one frame, the arithmetic decoder for the whole
 * image.
 */
#include "content/images/DecodeGifWriteStream.h"

#include <cstring>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"

namespace {

constexpr uint32_t kMaxColours = 128;
// A clear code and 126 literals fill a sub-block of 127 bytes. After a clear the LZW reader adds
// at most 125 entries, 130 to 254, before the next clear, so codes stay 8 bits wide and each one
// is a whole byte.
constexpr uint32_t kSubBlockPixels = 126;
// Two symbols of equal weight, never updated: one raw bit is the symbol minus 1.
const uint16_t kRawBitTable[3] = {2, 1, 0};

uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }

uint32_t CodeWidth(uint32_t n) {
    switch (n) {
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    default: return 2;
    }
}

// One more for symbol s, then the rescale at the limit: the last entry (always
// 0) halves, and every entry before it halves but stays above its successor.
void UpdateTable(uint16_t* cum, uint32_t symbols, uint32_t s) {
    // The frequency of symbol s is cum[s - 1] - cum[s], so raising the entries before s adds one
    // to s alone. Totals grow by one per call, which is why the equality test below cannot miss
    // the limit. The rescale also leaves a symbol that had frequency 0 with at least 1, so in the
    // escape tables an unseen colour becomes directly codable from then on.
    for (uint32_t i = 0; i < s; ++i) ++cum[i];
    if (cum[0] == DecodeGifWriteStream::kTableLimit) {
        cum[symbols] = static_cast<uint16_t>(cum[symbols] / 2);
        for (uint32_t i = symbols; i-- > 0;) {
            cum[i] = static_cast<uint16_t>(cum[i] / 2);
            if (cum[i] <= cum[i + 1]) cum[i] = static_cast<uint16_t>(cum[i + 1] + 1);
        }
    }
}

}  // namespace

DecodeGifWriteStream::DecodeGifWriteStream(WriteStream* next, const ImageDecoderParams* params)
    : ImageRebuildStream(next, params, "DGifWS") {
    m_pending = new LinearBuffer(1016);
    Initialize();
}

DecodeGifWriteStream::~DecodeGifWriteStream() {
    FreeFrameStorage();
    m_heap->Free(m_frames);
    delete m_pending;
}

void DecodeGifWriteStream::Initialize() {
    m_state = kImageHeader;
    m_bytesNeeded = 8;
    m_frameCount = m_headerFrame = m_pixelFrame = 0;
    m_frameStarted = false;
    m_subBlockUsed = 0;
}

WriteStatus DecodeGifWriteStream::Fail(const char* why) {
    m_state = kFailed;
    return LogFailure(why);
}

// bufferedBytes tells DecodePixels how much of the shared buffer belongs to the frame. A frame
// adds at most 8 + 10 + 384 = 402 bytes, well within 16 bits.
void DecodeGifWriteStream::PutFrameBytes(const uint8_t* data, int32_t length) {
    // The first frame's headers go out at once; later ones wait for the frame before them.
    if (m_headerFrame == 0) {
        Put(data, length);
    } else {
        m_pending->Append(reinterpret_cast<const char*>(data), length);
        m_frames[m_headerFrame].bufferedBytes = static_cast<uint16_t>(m_frames[m_headerFrame].bufferedBytes + length);
    }
}

// *written is the number of bytes taken; what is left over has to be presented again. A failure
// takes the whole input, and later calls keep answering WS_FATAL.
WriteStatus DecodeGifWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (length < 0) length = 0;
    *written = 0;
    if (m_state == kFailed) {
        *written = length;
        return WS_FATAL;
    }
    if (m_state == kComplete) {
        if (length > 0) {
            *written = length;
            return Fail("DecodeGifWriteStream: data after the GIF trailer");
        }
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
    if (!data && length > 0) {
        *written = length;
        return Fail("DecodeGifWriteStream: no data");
    }
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t* in = data ? reinterpret_cast<const uint8_t*>(data) : kNoBytes;
    WriteStatus status = WS_ACCEPTED;
    int32_t consumed = 0;
    int32_t remaining = length;
    bool forced = false;
    // Once the body has ended there may be no new bytes, yet pixels can still be waiting in the
    // decoder or behind a pause, so the loop must run once regardless of the length.
    if (m_state == kPixels && (final || m_input.BodyEnded())) {
        m_bytesNeeded = 0;
        forced = true;
    }

    bool unfinished = false;  // the pixels go on once the rest is presented
    bool stop = false;
    // The comparison is strict: the 8-byte image header is read only when a ninth byte is there.
    // Each state sets m_bytesNeeded for the state that follows it.
    while (!stop && (remaining > m_bytesNeeded || forced)) {
        forced = false;
        const uint8_t* p = in + consumed;
        switch (m_state) {
        case kImageHeader: {
            m_frameCount = U16(p);
            const uint64_t screen = uint64_t(U16(p + 3)) * U16(p + 5);
            const char* fault = m_frameCount == 0                 ? "DecodeGifWriteStream: no frames"
                                : m_frameCount > kMaxGifFrames    ? "DecodeGifWriteStream: more frames than a browser shows"
                                : screen > kMaxPicturePixels ? "DecodeGifWriteStream: the screen claims more pixels than a browser shows"
                                                                  : nullptr;
            if (fault) {
                consumed = length;
                status = Fail(fault);
                stop = true;
                break;
            }
            // The count was checked against kMaxGifFrames before it sizes this allocation. The
            // records must start at zero because PutFrameBytes adds to bufferedBytes.
            m_frames = static_cast<FrameRecord*>(m_heap->Allocate(m_frameCount * sizeof(FrameRecord)));
            if (!m_frames) {
                consumed = length;
                status = Fail("DecodeGifWriteStream: out of memory");
                stop = true;
                break;
            }
            std::memset(m_frames, 0, m_frameCount * sizeof(FrameRecord));
            m_totalPixels = 0;
            // The zero after the screen size says there is no global colour table, since every
            // frame brings its own; p[7] is the background index. The optional loop extension adds
            // 19 bytes to these 13 and repeats forever.
            uint8_t header[32] = {'G', 'I', 'F', '8', '9', 'a', p[3], p[4], p[5], p[6], 0x00, p[7], 0x00};
            int32_t size = 13;
            if (p[2] == 1) {
                static const uint8_t kLoop[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                                  'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
                std::memcpy(header + 13, kLoop, sizeof kLoop);
                size = 32;
            }
            Put(header, size);
            consumed += 8;
            remaining -= 8;
            Count(8);
            m_bytesNeeded = 15;
            m_headerFrame = 0;
            m_state = kFrameHeader;
            break;
        }
        // Layout of the 15 bytes: colour count, flags, transparent index, interlace, height,
        // width, left and top, delay. Height comes before width here, while the GIF descriptor
        // wants width first, hence the swapped pairs further down.
        case kFrameHeader: {
            const uint32_t n = U16(p), height = U16(p + 5), width = U16(p + 7);
            const uint64_t pixels = uint64_t(width) * height;
            const char* fault = (n < 1 || n > kMaxColours || width < 1 || height < 1)
                                    ? "DecodeGifWriteStream: frame header out of range"
                                : pixels > kMaxPicturePixels || m_totalPixels + pixels > kMaxGifTotalPixels
                                    ? "DecodeGifWriteStream: the frames claim more pixels than a browser shows"
                                    : nullptr;
            if (fault) {
                consumed = length;
                status = Fail(fault);
                stop = true;
                break;
            }
            m_totalPixels += pixels;
            FrameRecord& f = m_frames[m_headerFrame];
            f.colours = static_cast<uint16_t>(n);
            f.width = static_cast<uint16_t>(width);
            f.height = static_cast<uint16_t>(height);
            const uint8_t flags = p[2], transparent = p[3];
            const uint32_t delay = U16(p + 13);
            if (delay != 0 || flags != 0) {
                const uint8_t ext[8] = {0x21, 0xF9, 0x04, flags, p[13], p[14], transparent, 0x00};
                PutFrameBytes(ext, 8);
            }
            // 0x86 announces a local colour table of 128 entries, and 0xC6 adds the interlace bit.
            // The size is fixed, so shorter tables are filled up in the next state.
            const uint8_t descriptor[10] = {0x2C, p[9], p[10], p[11], p[12], p[7], p[8], p[5], p[6],
                                            static_cast<uint8_t>(p[4] ? 0xC6 : 0x86)};
            PutFrameBytes(descriptor, 10);
            consumed += 15;
            remaining -= 15;
            Count(15);
            m_bytesNeeded = static_cast<int32_t>(3 * n);
            m_state = kColourTable;
            break;
        }
        case kColourTable: {
            const uint32_t n = m_frames[m_headerFrame].colours;
            PutFrameBytes(p, static_cast<int32_t>(3 * n));
            static const uint8_t kFiller[3 * kMaxColours] = {};
            // With 16 colours, 48 bytes were sent and 336 zero bytes complete the 384 that the
            // descriptor promised.
            if (n < kMaxColours) PutFrameBytes(kFiller, static_cast<int32_t>(3 * (kMaxColours - n)));
            consumed += static_cast<int32_t>(3 * n);
            remaining -= static_cast<int32_t>(3 * n);
            Count(static_cast<int32_t>(3 * n));
            if (++m_headerFrame < m_frameCount) {
                m_bytesNeeded = 15;
                m_state = kFrameHeader;
            } else {
                // More than 2 bytes means at least three, so the 16 bits that the decoder loads in
                // Init are present. On a final write the decoder may pad instead.
                m_bytesNeeded = final ? 0 : 2;
                m_pixelFrame = 0;
                m_frameStarted = false;
                m_input.Reset();
                m_state = kPixels;
            }
            break;
        }
        case kPixels: {
            // The input must be presented before DecodePixels, because the first StartFrame
            // initializes the decoder from it.
            m_input.Present(&m_decoder, p, remaining, final);
            const uint32_t r = DecodePixels();
            unfinished = r == kNeedInput || r == kPaused;
            Count(m_input.NewlyTaken(m_decoder));
            const int32_t taken = m_input.Taken(m_decoder, unfinished);
            stop = true;
            if (unfinished) {
                consumed += taken;
                m_bytesNeeded = 0;
            } else if (r == kDecoderError) {
                consumed = length;
                status = Fail("DecodeGifWriteStream: pixel data ended early or is corrupt");
            } else if (r == kMalformed) {
                consumed = length;
                status = Fail("DecodeGifWriteStream: pixel value outside the colour table");
            } else if (r == kNoMemory) {
                consumed = length;
                status = Fail("DecodeGifWriteStream: out of memory");
            } else if (!m_input.AllTaken(m_decoder)) {
                // As in a later write: nothing may follow the trailer.
                consumed = length;
                status = Fail("DecodeGifWriteStream: data after the GIF trailer");
            } else {
                consumed += taken;
                m_state = kComplete;
            }
            break;
        }
        default:
            consumed = length;
            status = Fail("DecodeGifWriteStream: bad state");
            stop = true;
            break;
        }
    }
    *written = consumed;
    if (m_state == kComplete) return final || m_input.BodyEnded() ? WS_COMPLETE : WS_ACCEPTED;
    if (m_state == kFailed) return WS_FATAL;
    // This comes before the test on final: a pause for a slow browser during the last write is not
    // a truncated image.
    if (unfinished) return WS_ACCEPTED;
    if (final) {
        // A body that ends before the trailer must not pass for a whole image.
        Fail("DecodeGifWriteStream: image incomplete at the end of the body");
        return WS_FATAL;
    }
    return status;
}

// Runs after every frame and again in the destructor for a frame that was cut short. The pointers
// are cleared so that nothing is freed twice, and m_tableCount must still be that of the frame
// that made m_slots.
void DecodeGifWriteStream::FreeFrameStorage() {
    if (m_slots) {
        for (uint32_t i = 0; i < m_tableCount; ++i) m_heap->Free(m_slots[i]);
        m_heap->Free(m_slots);
        m_slots = nullptr;
    }
    m_heap->Free(m_tables);
    m_tables = nullptr;
    m_heap->Free(m_row);
    m_row = nullptr;
}

uint32_t DecodeGifWriteStream::StartFrame() {
    static const uint8_t kMinimumCodeSize = 0x07;
    Put(&kMinimumCodeSize, 1);
    const FrameRecord& f = m_frames[m_pixelFrame];
    m_n = f.colours;
    m_width = f.width;
    m_height = f.height;
    m_codeWidth = CodeWidth(m_n);
    // Few colours allow a third neighbour at bearable cost: 8 colours need 512 tables of 9
    // entries. A frame one pixel wide has no neighbour to the upper right and uses two.
    m_threeNeighbours = m_n <= 8 && m_width != 1;
    m_row = static_cast<uint8_t*>(m_heap->Allocate(m_width));
    if (!m_row) return kNoMemory;
    std::memset(m_row, 0, m_width);
    // Table numbers are built from w-bit fields, which for 2 and 3 colours run
    // past n^3 (n^2): size the storage for the whole numbering.
    if (m_threeNeighbours) {
        const uint32_t cube = m_n * m_n * m_n, numbering = 1u << (3 * m_codeWidth);
        // With 2 colours w is 2, so the contexts are numbered up to 64 though the cube is only 8;
        // with 8 colours both are 512.
        m_tableCount = cube > numbering ? cube : numbering;
        const uint32_t entries = m_n + 1;
        m_tables = static_cast<uint16_t*>(m_heap->Allocate(m_tableCount * entries * sizeof(uint16_t)));
        if (!m_tables) return kNoMemory;
        // All symbols start at frequency 1: for 4 colours a table reads {4, 3, 2, 1, 0}.
        for (uint32_t t = 0; t < m_tableCount; ++t)
            for (uint32_t s = 0; s <= m_n; ++s) m_tables[t * entries + s] = static_cast<uint16_t>(m_n - s);
    } else {
        const uint32_t square = m_n * m_n, numbering = 1u << (2 * m_codeWidth);
        m_tableCount = square > numbering ? square : numbering;
        m_slots = static_cast<uint16_t**>(m_heap->Allocate(m_tableCount * sizeof(uint16_t*)));
        if (!m_slots) return kNoMemory;
        std::memset(m_slots, 0, m_tableCount * sizeof(uint16_t*));
    }
    // All frames share one bit string, so only the first one initializes the decoder. Doing it
    // again would rewind the segment and lose the registers.
    if (m_pixelFrame == 0) {
        const ArithmeticDecoderInit init = {1, 16383, 16};
        m_decoder.Init(&init);
    }
    m_y = m_x = 0;
    m_left = 0;
    m_resume = 0;
    m_subBlockUsed = 0;
    return kDone;
}

void DecodeGifWriteStream::AppendPixel(uint8_t value) {
    m_subBlock[m_subBlockUsed++] = value;
    if (m_subBlockUsed == kSubBlockPixels) {
        static const uint8_t kFull[2] = {0x7F, 0x80};
        Put(kFull, 1);
        Put(kFull + 1, 1);
        Put(m_subBlock, kSubBlockPixels);
        m_subBlockUsed = 0;
    }
}

void DecodeGifWriteStream::EndFrame() {
    const uint32_t waiting = m_subBlockUsed;
    m_subBlock[m_subBlockUsed++] = 0x81;  // end code
    // The array of 128 has room: at most 125 pixels wait here, because AppendPixel flushes at 126.
    m_subBlock[m_subBlockUsed++] = 0x00;  // block terminator
    // The size counts the clear code, the pixels and the end code, but not the terminator. Three
    // waiting pixels give size 5, then 0x80, the pixels, 0x81, and 0x00 outside the block.
    const uint8_t size = static_cast<uint8_t>(waiting + 2), clear = 0x80;
    Put(&size, 1);
    Put(&clear, 1);
    Put(m_subBlock, static_cast<int32_t>(waiting + 2));
    m_subBlockUsed = 0;
    FreeFrameStorage();
}

uint32_t DecodeGifWriteStream::DecodePixels() {
    while (m_pixelFrame < m_frameCount) {
        if (!m_frameStarted) {
            // Between frames, and between sub-blocks below, the rebuilder waits while
            // the browser is behind.
            if (OutputBacklogged()) return kPaused;
            m_frameStarted = true;
            const uint32_t r = StartFrame();
            if (r != kDone) return r;
        }
        // The loops have no starting values, so a repeated call goes on at the stored pixel. A new
        // row takes the first pixel of the row above as its left neighbour.
        for (; m_y < m_height; ++m_y, m_x = 0, m_left = m_row[0]) {
            for (; m_x < m_width; ++m_x) {
                // Pausing is allowed only with no pixel half decoded and the sub-block just
                // flushed.
                if (m_resume == 0 && m_subBlockUsed == 0 && OutputBacklogged()) return kPaused;
                const uint32_t r = DecodePixel();
                if (r != kDone) return r;
            }
        }
        EndFrame();
        m_frameStarted = false;
        if (++m_pixelFrame == m_frameCount) break;
        // The next frame's extension, descriptor and colour table were held back until now.
        const uint32_t size = m_frames[m_pixelFrame].bufferedBytes;
        const char* bytes = nullptr;
        int32_t held = 0;
        m_pending->Peek(&bytes, &held);
        if (held >= static_cast<int32_t>(size)) {
            Put(reinterpret_cast<const uint8_t*>(bytes), static_cast<int32_t>(size));
            m_pending->Consume(static_cast<int32_t>(size));
        }
    }
    static const uint8_t kTrailer = 0x3B;
    Put(&kTrailer, 1, true);
    return kDone;
}

// m_resume names the step to repeat after a wait: 0 builds the context, 1 reads a three-neighbour
// symbol, 2 a two-neighbour symbol, 3 the raw bits of an escape. Only a finished pixel sets it
// back to 0.
uint32_t DecodeGifWriteStream::DecodePixel() {
    uint32_t st;
    uint8_t pixel;
    switch (m_resume) {
    case 0:
        if (m_threeNeighbours) {
            uint32_t b = m_left, c = m_left;
            if (m_y > 0) {
                b = m_row[m_x];
                c = m_x + 1 < m_width ? m_row[m_x + 1] : m_row[m_x];
            }
            // With w = 3, left 5, above 2 and upper right 7 give 320 + 16 + 7 = 343. m_row still
            // holds the previous row from m_x onwards, because a pixel is stored only after it is
            // decoded.
            m_context = (m_left << (2 * m_codeWidth)) + (b << m_codeWidth) + c;
            if (m_context >= m_tableCount) return kMalformed;
            m_resume = 1;
        } else {
            m_context = (m_left << m_codeWidth) + (m_y > 0 ? m_row[m_x] : m_left);
            if (m_context >= m_tableCount) return kMalformed;
            if (!m_slots[m_context]) {
                uint16_t* t = static_cast<uint16_t*>(m_heap->Allocate((m_n + 2) * sizeof(uint16_t)));
                if (!t) return kNoMemory;
                std::memset(t, 0, (m_n + 2) * sizeof(uint16_t));
                t[0] = 1;  // only the escape has a frequency
                m_slots[m_context] = t;
            }
            m_resume = 2;
        }
        // This goes one level deep, since m_resume is now 1 or 2.
        return DecodePixel();
    case 1: {
        uint16_t* table = m_tables + m_context * (m_n + 1);
        // The decoder's codes for missing input and for an error have the same values as
        // kNeedInput and kDecoderError, so they can be returned unchanged. The table is updated
        // only after the decision, so a repeated call sees the same counts.
        if ((st = m_decoder.DecodeSymbol(table, &m_symbol)) != ArithmeticDecoder::kDecided) return st;
        UpdateTable(table, m_n, m_symbol);
        pixel = static_cast<uint8_t>(m_symbol - 1);
        break;
    }
    case 2: {
        uint16_t* table = m_slots[m_context];
        if ((st = m_decoder.DecodeSymbol(table, &m_symbol)) != ArithmeticDecoder::kDecided) return st;
        // Symbol 1 is the escape and symbol v + 2 is colour v. The escape's own frequency grows
        // too, before its raw bits are read.
        UpdateTable(table, m_n + 1, m_symbol);
        if (m_symbol >= 2) {
            pixel = static_cast<uint8_t>(m_symbol - 2);
            break;
        }
        // Escape: the value follows as w raw bits, least significant first.
        m_value = 0;
        m_rawBit = 0;
        m_resume = 3;
    }
        [[fallthrough]];
    case 3:
        while (m_rawBit < m_codeWidth) {
            if ((st = m_decoder.DecodeSymbol(kRawBitTable, &m_rawSymbol)) != ArithmeticDecoder::kDecided) return st;
            // With w = 4, the symbols 2, 1, 1, 2 are the bits 1, 0, 0, 1 and give 1 + 8 = 9.
            m_value |= (m_rawSymbol - 1) << m_rawBit;
            ++m_rawBit;
        }
        // The raw field can exceed the colour table: with 3 colours, two bits can still say 3.
        if (m_value >= m_n) return kMalformed;
        // The colour now has a frequency in this context, so next time it can come without an
        // escape.
        UpdateTable(m_slots[m_context], m_n + 1, m_value + 2);
        pixel = static_cast<uint8_t>(m_value);
        break;
    default:
        return kMalformed;
    }
    m_resume = 0;
    AppendPixel(pixel);
    m_left = pixel;
    m_row[m_x] = pixel;
    return kDone;
}
