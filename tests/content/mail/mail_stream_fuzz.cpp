// libFuzzer target: hostile messages through the mail message stream, whole and
// in fuzzer-chosen pieces. The base stream passes every byte it takes unchanged,
// and how a message is cut into reads must not change what it makes of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "content/mail/MailMessageWriteStream.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

struct Outcome {
    mailtest::PumpResult pump;
    std::string out;
};

Outcome Run(const std::string& data, const std::vector<size_t>& cuts) {
    auto* sink = new mailtest::Sink;
    MailMessageWriteStream stream(sink);
    Outcome o;
    o.pump = mailtest::Pump(&stream, data, cuts);
    o.out = sink->bytes;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 20000) return 0;
    TransientString::Initialize();
    const std::string data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    std::mt19937 rng(uint32_t(bytes[0]) << 8 | bytes[1]);

    const Outcome whole = Run(data, {});
    Check(whole.pump.consumed <= data.size());
    Check(whole.out == data.substr(0, whole.pump.consumed));

    const Outcome pieces = Run(data, mailtest::RandomCuts(data.size(), 1 + bytes[0] % 64, &rng));
    Check(pieces.pump.status == whole.pump.status);
    Check(pieces.pump.consumed == whole.pump.consumed);
    Check(pieces.out == whole.out);
    return 0;
}
