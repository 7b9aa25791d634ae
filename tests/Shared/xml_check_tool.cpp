// Test-only driver of the XML reader and escaper for check_xml_python.py, which
// holds their results against Python's own XML parser.
//   xml_check_tool escape IN OUT   IN: one hex value a line; OUT: hex(escaped) hex(unescaped)
//   xml_check_tool read IN OUT     IN: documents split by zero bytes; OUT: one line per child of a root:
//                                  name, then hex of the value and of the attributes
//                                  code, msg and x ("-" for none), tab-separated; "." ends a document
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Shared/Xml/XmlEscape.h"
#include "Shared/Xml/XmlTagReader.h"

static std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "=" : out;   // never an empty field
}

static std::string Unhex(const std::string& s) {
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out += char(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::ofstream out(argv[3], std::ios::binary);
    if (mode == "escape") {
        std::string line;
        while (std::getline(in, line)) {
            std::string value = line == "=" ? std::string() : Unhex(line);
            char* escaped = nullptr;
            uint32_t n = XmlEscapeValue(value.c_str(), &escaped);
            if (!escaped) return 1;
            out << Hex(std::string(escaped, n)) << ' ' << Hex(XmlUnescapeValue(escaped, n)) << '\n';
            free(escaped);
        }
        return 0;
    }
    if (mode == "read") {
        // Documents separated by zero bytes; a line "." after each one's children.
        std::stringstream all;
        all << in.rdbuf();
        std::string docs = all.str(), doc;
        std::stringstream split(docs);
        while (std::getline(split, doc, '\0')) {
            XmlTagReader reader;
            XmlElement root, e;
            if (reader.SetBuffer(doc.c_str(), uint32_t(doc.size()))) {
                reader.SetMode(XmlTagReader::kAnyElement, true);
                if (reader.GetNext(root) && root.GetValue()) {
                    reader.SetBufferToElement(root);
                    reader.SetMode(XmlTagReader::kAnyElement, true);
                    while (reader.GetNext(e)) {
                        out << std::string(e.GetTagName(), e.GetTagNameLength());
                        out << '\t' << (e.GetValue() ? Hex(XmlUnescapeValue(e.GetValue(), e.GetValueLength())) : "-");
                        for (const char* name : {"code", "msg", "x"}) {
                            static char value[4096];
                            if (e.GetAttribute(name, value, sizeof value)) {
                                out << '\t' << Hex(XmlUnescapeValue(value, uint32_t(strlen(value))));
                            } else {
                                out << "\t-";
                            }
                        }
                        out << '\n';
                    }
                }
            }
            out << ".\n";
        }
        return 0;
    }
    return 2;
}
