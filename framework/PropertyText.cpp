/*
 * Converts between properties and the text of a property file, one element to a line. Reading
 * first splits the text into lines, then takes names and values from the elements of a line;
 * writing does the reverse. Values are escaped on the way out and unescaped on the way in.
 */
#include "framework/PropertyText.h"

#include <cstdlib>
#include <cstring>

#include "Shared/Xml/XmlEscape.h"
#include "Shared/Xml/XmlTagReader.h"

namespace {

std::string Escaped(const std::string& text) {
    char* escaped = nullptr;
    XmlEscapeValue(text.c_str(), &escaped);
    std::string result = escaped ? escaped : "";
    // The escaped block is handed over by XmlEscapeValue and must be freed here; a null result
    // becomes empty text.
    free(escaped);
    return result;
}

}  // namespace

void ForEachPropertyElement(const char* text, uint32_t length,
                            const std::function<void(const std::string& name, const std::string& value)>& take) {
    XmlTagReader reader;
    if (!text || !length || !reader.SetBuffer(text, length)) return;
    reader.SetMode(XmlTagReader::kAnyElement, true);
    XmlElement element;
    while (reader.GetNext(element)) {
        std::string name(element.GetTagName(), element.GetTagNameLength());
        if (element.GetValue()) {
            take(name, XmlUnescapeValue(element.GetValue(), element.GetValueLength()));
            continue;
        }
        char attribute[1024];
        // Without element content the value comes from the attribute "v", so <debug v="1"/> reads
        // like <debug>1</debug>. An element with neither is skipped.
        if (element.GetAttribute("v", attribute, sizeof attribute))
            take(name, XmlUnescapeValue(attribute, uint32_t(strlen(attribute))));
    }
}

void ForEachPropertyLine(const char* text, size_t length, const std::function<void(const char* line, uint32_t length)>& take) {
    if (!text) return;
    // Zero bytes after the last line are fill written by the store, so the text ends at the first
    // one.
    const void* fill = memchr(text, '\0', length);
    if (fill) length = size_t(static_cast<const char*>(fill) - text);
    for (size_t start = 0; start < length;) {
        size_t stop = start;
        while (stop < length && text[stop] != '\r' && text[stop] != '\n') ++stop;
        // Skips empty lines, including the gap inside "\r\n", and lines that begin with "#". The
        // line passed on has no terminating zero; only its length bounds it.
        if (stop > start && text[start] != '#') take(text + start, uint32_t(stop - start));
        start = stop + 1;
    }
}

std::string PropertyLine(const char* name, const char* value) {
    // A line break stands as a character reference: written as it is, it would end
    // the line, and the rest would read back as properties of its own.
    std::string text = value ? value : "";
    std::string escaped;
    size_t start = 0;
    for (size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", start)) {
        // Each piece is escaped on its own, so the "&" of an inserted reference is not escaped
        // again: "a\nb" becomes "a&#10;b".
        escaped += Escaped(text.substr(start, at - start));
        escaped += text[at] == '\r' ? "&#13;" : "&#10;";
        start = at + 1;
    }
    escaped += Escaped(text.substr(start));
    // The name is written unescaped, which relies on the store having taken only names that pass
    // IsPropertyName.
    return std::string("<") + name + ">" + escaped + "</" + name + ">\n";
}
