// The parser over arbitrary bytes: it must not fault, report at most one
// error, report it last, and answer false exactly when it reported one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "client/prefetch/ManifestRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManifestRecorder recorder;
    bool ok = NvmapParser().Parse(recorder, std::string(reinterpret_cast<const char*>(data), size));
    size_t errors = 0;
    for (const auto& call : recorder.calls) errors += call[0] == "error";
    if (errors > 1 || ok != (errors == 0)) std::abort();
    if (errors == 1 && recorder.calls.back()[0] != "error") std::abort();
    for (const auto& call : recorder.calls) {
        // A delivered call carries no field value with the record separator in it.
        for (size_t i = 1; i < call.size(); ++i) {
            if (call[0] != "error" && call[i].find('|') != std::string::npos) std::abort();
        }
    }
    return 0;
}
