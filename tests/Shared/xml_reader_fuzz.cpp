// libFuzzer target for the XML tag reader, CDATA search, attribute lookup and
// the escape/unescape round trip. The input is handed over exactly as long as it
// is (no terminating zero), so any read past the given length is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Shared/Xml/XmlEscape.h"
#include "Shared/Xml/XmlTagReader.h"

namespace {

void Walk(const char* text, uint32_t length, int depth) {
    XmlTagReader reader;
    XmlElement e;
    if (!reader.SetBuffer(text, length)) return;
    reader.SetMode(XmlTagReader::kAnyElement, true);
    for (int n = 0; n < 64 && reader.GetNext(e); ++n) {
        char value[16];
        e.GetAttribute("code", value, sizeof value);
        e.GetAttribute("x", value, 2);
        if (e.GetValue()) {
            uint32_t cdataLength = 0;
            XmlFindCData(e.GetValue(), e.GetValueLength(), &cdataLength);
            XmlUnescapeValue(e.GetValue(), e.GetValueLength());
            if (depth < 4) Walk(e.GetValue(), e.GetValueLength(), depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    std::vector<char> text(data, data + size);
    const uint32_t length = uint32_t(size);
    Walk(text.data(), length, 0);

    XmlTagReader reader;
    XmlElement e;
    if (reader.SetBuffer(text.data(), length)) {
        for (const char* tag : {"a", "data"}) {
            reader.SetTag(tag);
            for (int n = 0; n < 64 && reader.GetNext(e); ++n) {
            }
            reader.GetElement(e, 2, tag);
        }
    }

    // Escaping round trip over the input as a text (up to its first zero byte).
    std::string value(text.data(), strnlen(text.data(), size));
    char* escaped = nullptr;
    uint32_t n = XmlEscapeValue(value.c_str(), &escaped);
    if (!escaped) abort();
    if (XmlUnescapeValue(escaped, n) != value) abort();
    // The escaped value between two tags reads back as one element.
    std::string doc = "<v>" + std::string(escaped, n) + "</v>";
    free(escaped);
    if (!reader.SetBuffer(doc.data(), uint32_t(doc.size())) || !reader.Find(e, "v")) abort();
    return 0;
}
