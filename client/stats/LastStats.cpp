/*
 * Renders the usage figures as aligned, labelled lines and writes the finished text to disk.
 * Formatting and writing are separate steps, so the text can be produced without touching a file.
 */
#include "client/stats/LastStats.h"

#include <cinttypes>
#include <cstdio>

namespace {

void Line(std::string& out, const char* label, uint64_t value) {
    char line[128];
    // The longest label here has 39 characters; with the separator, up to 20 characters of number
    // and the line end, a line stays well within the buffer.
    std::snprintf(line, sizeof line, "%s: %" PRId64 "\n", label, int64_t(value));
    out += line;
}

}  // namespace

std::string FormatLastStats(const std::tm& t, const ClientStatistics64& b, const ClientTimes64& times,
                            const DownloadTotals64& d) {
    char date[96];
    // tm counts months from 0 and years from 1900, so month 0 and year 125 print as 01 and 2025.
    // The month comes before the day.
    std::snprintf(date, sizeof date, "Date and time last used : %02d/%02d/%04d %02d:%02d:%02d\n\n", t.tm_mon + 1,
                  t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    std::string out = date;
    Line(out, "On Seconds    ", times.onSeconds);
    Line(out, "Off Seconds   ", times.offSeconds);
    Line(out, "Error Seconds ", times.errorSeconds);
    out += "\n";
    // Rows print in this order. The labels are padded to one width so that the colons line up; a
    // new label needs the same padding.
    const struct {
        const char* label;
        uint64_t value;
    } rows[] = {
        {"Downstream Uncompressed Text Bytes     ", b.counters[CSC_TextUncompressed]},
        {"Downstream Compressed Text Bytes       ", b.counters[CSC_TextCompressed]},
        {"Downstream Uncompressed Graphics Bytes ", b.counters[CSC_GraphicsUncompressed]},
        {"Downstream Compressed Graphics Bytes   ", b.counters[CSC_GraphicsCompressed]},
        {"Downstream Uncompressed Other Bytes    ", b.counters[CSC_OtherUncompressed]},
        {"Downstream Compressed Other Bytes      ", b.counters[CSC_OtherCompressed]},
        {"Downstream Uncompressed Total Bytes    ", b.counters[CSC_DownstreamUncompressed]},
        {"Downstream Compressed Total Bytes      ", b.counters[CSC_DownstreamCompressed]},
        {"Upstream Uncompressed Total Bytes      ", b.counters[CSC_UpstreamUncompressed]},
        {"Upstream Compressed Total Bytes        ", b.counters[CSC_UpstreamCompressed]},
        {"Total Downloaded Bytes                 ", d.bytes},
        {"Total Downloaded Time (ms)             ", d.timeMs},
    };
    for (const auto& row : rows) Line(out, row.label, row.value);
    out += "\n";
    return out;
}

bool WriteLastStatsFile(const std::string& path, const std::string& text) {
    // Opening empties an existing file, so a failed write does not bring the earlier summary back.
    std::FILE* file = std::fopen(path.c_str(), "w+t");
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first in the condition so that it also runs after a short write. Its result
    // matters because buffered data may reach the disk only then.
    return std::fclose(file) == 0 && written;
}
