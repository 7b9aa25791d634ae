/*
 * Builds the request text from a set of values. Null texts get their replacements, text values are
 * escaped, and one formatted print puts everything into the caller's buffer. The outcome is all or
 * nothing: either the complete text with its terminating zero, or a zeroed buffer and a status
 * that says why.
 */
#include "client/stats/AsttRequest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Shared/Xml/XmlEscape.h"

namespace {

const char kNoData[] = "No Data";

// The conversions are matched to the arguments in FormatAsttRequest by position alone, so a tag
// added, removed or moved here needs the same change there, with the same width. In the byte pairs
// the uncompressed count comes first, then the compressed one.
const char kFormat[] =
    "<?xml version=\"1.0\" ?><requests><usrnum>%" PRId64 "</usrnum><globalid>%s</globalid>"
    "<request transcode=\"%s\" id=\"0\" type=\"%s\"><header/><body len=\"1\"><data index=\"0\">"
    "<txto>%" PRId64 "</txto><txta>%" PRId64 "</txta><grpho>%" PRId64 "</grpho><grpha>%" PRId64 "</grpha>"
    "<othro>%" PRId64 "</othro><othra>%" PRId64 "</othra><dwnso>%" PRId64 "</dwnso><dwnsa>%" PRId64 "</dwnsa>"
    "<upso>%" PRId64 "</upso><upsa>%" PRId64 "</upsa><sesndur>%" PRId64 "</sesndur>"
    "<uexclulst>%s</uexclulst><uexclulsta>%d</uexclulsta><imgqlty>%d</imgqlty><status>%d</status>"
    "<qzip>%s</qzip><qzadr>%s</qzadr><mchid>%" PRId64 "</mchid><k4aver>%s</k4aver><k4atype>%s</k4atype>"
    "<tbarste>%d</tbarste><workdur>%" PRId64 "</workdur><offdur>%" PRId64 "</offdur><errdur>%" PRId64 "</errdur>"
    "<sesnido>%" PRId64 "</sesnido><chhits>%d</chhits><chmiss>%d</chmiss><chmxsize>%d</chmxsize>"
    "<chcursize>%d</chcursize><dnldbytes>%" PRId64 "</dnldbytes><dnldtime>%" PRId64 "</dnldtime>"
    "<cnctspd>%f</cnctspd><bhoDisabled>%d</bhoDisabled><adblksts>%d</adblksts>"
    "<lsp_registered>%d</lsp_registered><user_popsmtp_enabled>%d</user_popsmtp_enabled>"
    "<brisksts>%d</brisksts><dodstatus>%d</dodstatus><clockdialsession>%d</clockdialsession>"
    "<clockdialenabled>%d</clockdialenabled><solvaneenabled>%d</solvaneenabled><defbrowser>%s</defbrowser>"
    "<ffextdis>%d</ffextdis></data></body></request></requests>\r\n";

// A value as it stands between two tags; the replacement when it is null.
std::string Element(const char* value, const char* replacement) {
    const char* text = value ? value : replacement;
    if (!*text) return std::string();
    // The escaper hands back a buffer from the C heap, which is released here after the copy. If
    // it gives none, the element is left empty.
    char* escaped = nullptr;
    uint32_t length = XmlEscapeValue(text, &escaped);
    std::string out = escaped ? std::string(escaped, length) : std::string();
    std::free(escaped);
    return out;
}

// The format prints signed 64-bit numbers, so a counter of 2^63 or more appears as negative.
int64_t Signed(uint64_t v) { return int64_t(v); }

}  // namespace

const char* AsttTypeText(int32_t type) {
    switch (type) {
    case kAsttUpdate: return "u";
    case kAsttError: return "e";
    case kAsttPersisted: return "p";
    default: return kNoData;
    }
}

AsttRequestStatus FormatAsttRequest(const AsttValues& v, char* buffer, size_t size) {
    if (!buffer || size == 0) return kAsttRequestNoBuffer;
    std::memset(buffer, 0, size);
    // The cut comes before escaping, because a cut afterwards could split an entity and spoil the
    // XML.
    std::string exclusions = v.uexclulst ? std::string(v.uexclulst).substr(0, kAsttMaxExclusionList) : std::string();
    // These strings must stay alive until the print below is done, since it takes pointers into
    // them.
    const std::string globalid = Element(v.globalid, kNoData), uexclulst = Element(exclusions.c_str(), ""),
                      qzip = Element(v.qzip, kNoData), qzadr = Element(v.qzadr, kNoData),
                      k4aver = Element(v.k4aver, kNoData), k4atype = Element(v.k4atype, kNoData),
                      defbrowser = Element(v.defbrowser, ""), type = Element(AsttTypeText(v.type), "");
    const ClientStatistics64& b = v.bytes;
    // The result is the length the whole text needs without its zero, even when the buffer is
    // smaller.
    int written = std::snprintf(
        buffer, size, kFormat, v.usrnum, globalid.c_str(), "ASTT", type.c_str(), Signed(b.counters[CSC_TextUncompressed]),
        Signed(b.counters[CSC_TextCompressed]), Signed(b.counters[CSC_GraphicsUncompressed]),
        Signed(b.counters[CSC_GraphicsCompressed]), Signed(b.counters[CSC_OtherUncompressed]), Signed(b.counters[CSC_OtherCompressed]),
        Signed(b.counters[CSC_DownstreamUncompressed]), Signed(b.counters[CSC_DownstreamCompressed]),
        Signed(b.counters[CSC_UpstreamUncompressed]), Signed(b.counters[CSC_UpstreamCompressed]), Signed(v.sesndur),
        uexclulst.c_str(), int(v.uexclulsta), int(v.imgqlty), int(v.status), qzip.c_str(), qzadr.c_str(), v.mchid,
        k4aver.c_str(), k4atype.c_str(), int(v.tbarste), Signed(v.times.onSeconds), Signed(v.times.offSeconds),
        Signed(v.times.errorSeconds), v.sesnido, int(v.chhits), int(v.chmiss), int(v.chmxsize), int(v.chcursize),
        Signed(v.dnldbytes), Signed(v.dnldtime), double(v.cnctspd), int(v.bhoDisabled), int(v.adblksts),
        int(v.lspRegistered), int(v.userPopSmtpEnabled), int(v.brisksts), int(v.dodstatus), int(v.clockdialsession),
        int(v.clockdialenabled), int(v.solvaneenabled), defbrowser.c_str(), v.ffextdis ? 1 : 0);
    // A text that did not fit whole is never sent cut short.
    if (written < 1 || size_t(written) >= size) {
        // With 4096 bytes a text of 4095 still fits, while one of 4096 would lose its last
        // character to the zero. A negative result, a formatting error, ends here too.
        std::memset(buffer, 0, size);
        return kAsttRequestTooLong;
    }
    return kAsttRequestReady;
}
