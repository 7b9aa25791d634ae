// Reads frames (4-byte little-endian length, then the text) from stdin and
// writes one JSON line per frame: {"ok": bool, "calls": [[name, args...], ...]}.
// Bytes outside printable ASCII are written as \u00XX, so a reader decodes them as Latin-1.
#include <cstdint>
#include <cstdio>
#include <string>

#include "client/prefetch/ManifestRecorder.h"

static void WriteJsonString(const std::string& s) {
    std::putchar('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            std::printf("\\%c", c);
        } else if (c < 0x20 || c > 0x7e) {
            std::printf("\\u%04x", c);
        } else {
            std::putchar(c);
        }
    }
    std::putchar('"');
}

int main() {
    unsigned char header[4];
    while (std::fread(header, 1, 4, stdin) == 4) {
        uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        std::string text(size, '\0');
        if (size && std::fread(&text[0], 1, size, stdin) != size) return 2;
        ManifestRecorder recorder;
        bool ok = NvmapParser().Parse(recorder, text);
        std::printf("{\"ok\": %s, \"calls\": [", ok ? "true" : "false");
        for (size_t i = 0; i < recorder.calls.size(); ++i) {
            std::printf(i ? ", [" : "[");
            for (size_t j = 0; j < recorder.calls[i].size(); ++j) {
                if (j) std::printf(", ");
                WriteJsonString(recorder.calls[i][j]);
            }
            std::putchar(']');
        }
        std::printf("]}\n");
    }
    return 0;
}
