/*
 * Clienterror text is put together by appending one XML element after another in a fixed order,
 * text values going through the escaper and numbers written directly. The finished string is then
 * copied into a heap ErrorHelper that passes to the caller. The "%d" in the opening tag stays as
 * literal text, because nothing here formats the string.
 */
#include "framework/ClientErrorRecord.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Shared/Xml/XmlEscape.h"
#include "framework/TransHelper.h"

namespace {

void AddText(std::string& record, const char* tag, const char* value) {
    char* escaped = nullptr;
    XmlEscapeValue(value, &escaped);
    // If escaping yields no buffer the element is still written, only empty, so the record keeps
    // its full set of tags.
    record += std::string("<") + tag + ">" + (escaped ? escaped : "") + "</" + tag + ">";
    free(escaped);
}

void AddNumber(std::string& record, const char* tag, int64_t value) {
    record += std::string("<") + tag + ">" + std::to_string(value) + "</" + tag + ">";
}

}  // namespace

bool BuildClientErrorRecord(const ClientErrorFields& f, ErrorHelper** out) {
    if (!out) return false;
    *out = nullptr;
    try {
        std::string r = "<data index=\"%d\" t=\"clienterror\">";
        AddNumber(r, "timestamp", f.timestamp);
        AddNumber(r, "usrnum", f.usrnum);
        AddText(r, "usrid", f.usrid);
        AddText(r, "usrdm", f.usrdm);
        AddNumber(r, "sesnid", f.sesnid);
        AddText(r, "cver", f.cver);
        AddText(r, "k4ver", f.k4ver);
        AddText(r, "k4aver", f.k4aver);
        AddText(r, "k4atype", f.k4atype);
        AddText(r, "globalid", f.globalid);
        AddText(r, "url", f.url);
        AddText(r, "errmsg", f.errmsg);
        AddNumber(r, "errnum", f.errnum);
        AddText(r, "ip", f.ip);
        AddText(r, "accelserv", f.accelserv);
        // Only the first four characters are kept: "ABCDEF" becomes "ABCD".
        std::string code = f.transcode ? std::string(f.transcode).substr(0, 4) : "None";
        r += "<transcode>" + code + "</transcode>";
        AddNumber(r, "port", f.port);
        AddNumber(r, "retcode", f.retcode);
        r += "</data>";
        ErrorHelper* record = new ErrorHelper;
        if (!record->Assign(r.c_str(), uint32_t(r.size()), true)) {
            delete record;
            return false;
        }
        record->length = uint32_t(r.size() + 1);
        *out = record;
        return true;
    } catch (const std::bad_alloc&) {
        // The caller's pointer is set last, so it is still null here.
        return false;
    }
}
