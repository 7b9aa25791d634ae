// libFuzzer target: the header parser with a walk of its whole tree, and the
// chunk-size line and trailer parsers, on the same hostile bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/http/HTTPChunkParser.h"
#include "common/http/HTTPHeaderParser.h"

namespace {

// Calls abort() directly instead of assert(), so the checks still run when NDEBUG is defined.
// libFuzzer treats the abort as a crash and keeps the input that caused it.
void Check(bool condition) {
    if (!condition) abort();
}

// Call this only after Parse has returned PS_COMPLETE, with the same data and size that were
// parsed, because tree offsets are used as indexes into data.
void WalkTree(const HTTPHeaderParser& parser, const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(parser.GetHeaderLength());
    Check(length <= size);
    uint32_t lines = 0;
    const Production* last = nullptr;
    for (const Production* line = parser.GetFirstProduction(); line; line = parser.GetNextSibling(line)) {
        // Top-level lines are a subset of the productions, so a cycle in the sibling links aborts
        // here instead of hanging the fuzzer.
        Check(++lines <= parser.GetProductionCount());
        Check(parser.GetProductionOffset(line) + parser.GetProductionLength(line) <= length);
        for (const Production* child = parser.GetFirstChild(line); child; child = parser.GetNextSibling(child)) {
            const uint32_t offset = parser.GetProductionOffset(child);
            const uint32_t bytes = parser.GetProductionLength(child);
            Check(offset >= parser.GetProductionOffset(line));
            Check(offset + bytes <= length);
            // The volatile read forces a real access to the child's last byte, which a memory
            // sanitizer can then judge. An empty child has no last byte, and offset 0 would wrap
            // below zero.
            volatile uint8_t sink = bytes ? data[offset + bytes - 1] : 0;
            (void)sink;
        }
        last = line;
    }
    Check(last && last->kind == PK_END);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The cap leaves room for offsets above 65535 and keeps the narrowing to int lossless.
    if (size > 70000) return 0;
    const int length = static_cast<int>(size);
    {
        HTTPHeaderParser parser;
        if (parser.Parse(data, length) == PS_COMPLETE) WalkTree(parser, data, size);
    }
    {
        HTTPChunkHeaderParser parser;
        if (parser.Parse(data, length) == PS_COMPLETE) {
            Check(parser.GetChunkSize() <= 0x7FFFFFFFu);
            Check(parser.GetParsedLength() > 0 && parser.GetParsedLength() <= length);
        }
    }
    {
        HTTPChunkTrailerParser parser;
        if (parser.Parse(data, length) == PS_COMPLETE)
            Check(parser.GetParsedLength() > 0 && parser.GetParsedLength() <= length);
    }
    return 0;
}
