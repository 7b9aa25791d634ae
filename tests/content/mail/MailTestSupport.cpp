/*
 * Makes the inputs of the mail tests, drives them through a chain of streams and turns what comes
 * out into something easy to compare. Text from the corpus or a generated blob goes through Pump
 * in pieces set by a list of cuts, and Sink at the bottom collects the bytes. ParsePackets and
 * Runs then reduce a packet stream to its payloads, which Unescape and Bunzip2 can bring back to
 * the original. The compressor table is the one piece of changeable shared state: CompressorScope
 * fills it and clears it again.
 */
#include "MailTestSupport.h"

#include <bzlib.h>

#include <algorithm>

#include "content/mail/MailChannels.h"

namespace mailtest {

// Expects bare line feeds: a CR already present is kept and gets a second one after it. The
// reserve assumes one line feed in 16 characters, and shorter lines merely cause a reallocation.
std::string Crlf(const std::string& lf) {
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::vector<CorpusMessage>& Corpus() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The messages hold near misses on purpose: a line that starts with dashes but is no boundary,
    // a boundary in mid-line (x--XYZ), a folded header, a boundary with a space, a digest part
    // without headers, and a boundary line after the closing one. The two entries marked false
    // have a multipart type without a boundary parameter and a boundary containing '!'.
    static const std::vector<CorpusMessage> corpus = {
        {"plain", Crlf("From: a@example.com\n"
                       "To: b@example.com\n"
                       "Subject: plain\n"
                       "\n"
                       "Hello there.\n"
                       "..A stuffed dot line.\n"
                       "--not a boundary\n"),
         true},
        {"mixed_text_image", Crlf("From: a@example.com\n"
                                  "Subject: mixed\n"
                                  "MIME-Version: 1.0\n"
                                  "Content-Type: multipart/mixed; boundary=\"XYZ\"\n"
                                  "\n"
                                  "This is a preamble.\n"
                                  "--XYZ\n"
                                  "Content-Type: text/plain; charset=us-ascii\n"
                                  "\n"
                                  "Some text.\n"
                                  "x--XYZ\n"
                                  "--XYZ\n"
                                  "Content-Type: image/png\n"
                                  "Content-Transfer-Encoding: base64\n"
                                  "\n"
                                  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\n"
                                  "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\n"
                                  "--XYZ--\n"),
         true},
        {"alternative_in_mixed", Crlf("Subject: nested\n"
                                      "Content-Type: Multipart/Mixed;\n"
                                      "\tboundary=outer\n"
                                      "\n"
                                      "--outer\n"
                                      "Content-Type: multipart/alternative;\n"
                                      " boundary=\"inner one\"\n"
                                      "\n"
                                      "--inner one\n"
                                      "Content-Type: text/plain\n"
                                      "\n"
                                      "plain\n"
                                      "--inner one\n"
                                      "Content-Type: text/html\n"
                                      "\n"
                                      "<p>html</p>\n"
                                      "--inner one--\n"
                                      "\n"
                                      "--outer\n"
                                      "Content-Type: application/octet-stream\n"
                                      "\n"
                                      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
                                      "--outer--\n"),
         true},
        {"digest", Crlf("Subject: digest\n"
                        "Content-Type: multipart/digest; boundary=\"dig\"\n"
                        "\n"
                        "--dig\n"
                        "\n"
                        "From: x@example.com\n"
                        "Subject: first\n"
                        "\n"
                        "first body\n"
                        "--dig\n"
                        "Content-Type: message/rfc822\n"
                        "\n"
                        "From: y@example.com\n"
                        "Subject: second\n"
                        "\n"
                        "second body\n"
                        "--dig--\n"),
         true},
        {"rfc822_attachment", Crlf("Subject: forward\n"
                                   "Content-Type: multipart/mixed; boundary=\"m\"\n"
                                   "\n"
                                   "--m\n"
                                   "Content-Type: text/plain\n"
                                   "\n"
                                   "see attached\n"
                                   "--m\n"
                                   "Content-Type: message/rfc822\n"
                                   "\n"
                                   "From: inner@example.com\n"
                                   "Content-Type: multipart/mixed; boundary=\"n\"\n"
                                   "\n"
                                   "--n\n"
                                   "Content-Type: text/plain\n"
                                   "\n"
                                   "inner text\n"
                                   "--n\n"
                                   "Content-Type: application/pdf\n"
                                   "Content-Transfer-Encoding: base64\n"
                                   "\n"
                                   "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+Pgo=\n"
                                   "--n--\n"
                                   "--m--\n"),
         true},
        {"no_boundary", Crlf("Subject: broken\n"
                             "Content-Type: multipart/mixed; charset=us-ascii\n"
                             "\n"
                             "--x\n"
                             "Content-Type: text/plain\n"
                             "\n"
                             "text\n"
                             "--x--\n"),
         false},
        {"boundary_out_of_set", Crlf("Subject: odd boundary\n"
                                     "Content-Type: multipart/mixed; boundary=\"abc!def\"\n"
                                     "\n"
                                     "--abc!def\n"
                                     "Content-Type: text/plain\n"
                                     "\n"
                                     "text\n"
                                     "--abc!def--\n"),
         false},
        {"epilogue", Crlf("Subject: epilogue\n"
                          "Content-Type: multipart/mixed; boundary=b\n"
                          "\n"
                          "--b\n"
                          "Content-Type: image/gif\n"
                          "\n"
                          "R0lGODlhAQABAAAAACw=\n"
                          "--b--\n"
                          "This is the epilogue.\n"
                          "--b\n"),
         true},
    };
    return corpus;
}

// The output of mt19937 is fixed by the standard, so a seed gives the same blob with any library.
std::string BinaryBlob(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        // The low three bits pick a special byte one time in eight. Otherwise the top three bits
        // add 0 to 7 to a base that rises by one every 37 bytes, so offset 74 gives 2 to 9. The
        // base needs 37 * 256 = 9472 bytes to go round, so short blobs lack the high values.
        uint32_t r = rng();
        // Mostly runs (so it compresses), with LF, 'K' and 'Y' often.
        s[i] = (r & 7) == 0 ? "\nKY\r."[r % 5] : char((i / 37 + (r >> 29)) & 0xFF);
    }
    return s;
}

// The result holds no line feed, and a K without a Y before it can only mean one: "a\nK" becomes
// "aKYK".
std::string Escape(const std::string& in) {
    std::string out;
    for (char c : in) {
        if (c == '\n')
            out += 'K';
        else if (c == 'K' || c == 'Y')
            out += std::string("Y") + c;
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // Y is tested first so that the byte after it is taken literally and skipped; otherwise
        // the K of "YK" would turn into a line feed. A lone Y at the very end has nothing to
        // escape and is kept.
        if (in[i] == 'Y' && i + 1 < in.size())
            out += in[++i];
        else
            out += in[i] == 'K' ? '\n' : in[i];
    }
    return out;
}

std::string Bzip2(const std::string& in) {
    // bzip2 can enlarge its input by up to 1% plus 600 bytes. The extra 100 more than covers the
    // rounding of the division.
    std::string out(in.size() + in.size() / 100 + 700, '\0');
    unsigned n = unsigned(out.size());
    // n goes in as the capacity and comes back as the compressed length, which the resize below
    // relies on. The last two arguments mean no messages and the default work factor.
    if (BZ2_bzBuffToBuffCompress(&out[0], &n, const_cast<char*>(in.data()), unsigned(in.size()), 1, 0, 0) != BZ_OK)
        return "<bzip2 failed>";
    out.resize(n);
    return out;
}

std::string Bunzip2(const std::string& in) {
    // Zeroed allocator fields make the library use malloc and free.
    bz_stream bz = {};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return "<bunzip2 init>";
    bz.next_in = const_cast<char*>(in.data());
    bz.avail_in = unsigned(in.size());
    std::string out;
    int r = BZ_OK;
    while (r == BZ_OK) {
        char chunk[65536];
        bz.next_out = chunk;
        bz.avail_out = sizeof chunk;
        r = BZ2_bzDecompress(&bz);
        out.append(chunk, sizeof chunk - bz.avail_out);
        // With the input used up and room left in the chunk, nothing more can come, and the loop
        // would spin on BZ_OK. A full chunk may still have output waiting, so that case goes round
        // again. A truncated stream leaves here and is returned as "<bunzip2 error 0>".
        if (r == BZ_OK && bz.avail_in == 0 && bz.avail_out != 0) break;
    }
    BZ2_bzDecompressEnd(&bz);
    return r == BZ_STREAM_END ? out : "<bunzip2 error " + std::to_string(r) + ">";
}

std::string Base64Lines(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes; bytes past the end
        // count as zero and their places become '='. A single "A" gives 0x410000, so indexes 16
        // and 16, and "QQ==".
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        line += a[v >> 18];
        line += a[(v >> 12) & 63];
        line += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? a[v & 63] : '=';
        // Groups add four characters at a time, so the length meets 76 exactly, after 57 input
        // bytes.
        if (line.size() == 76) {
            out += line + "\r\n";
            line.clear();
        }
    }
    // No blank line follows a full last line: 57 bytes give one line, and empty input gives an
    // empty string.
    return out + line + (line.empty() ? "" : "\r\n");
}

WriteStatus Sink::Write(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!open) return WS_FATAL;
    if (length > 0) bytes.append(data, size_t(length));
    // Empty writes are recorded too, so a final write without data still leaves its mark. data may
    // be null here, which std::string would not accept.
    writes.emplace_back(std::string(data ? data : "", data ? size_t(length) : 0), final);
    *written = length;
    return final ? WS_COMPLETE : answer;
}

WriteStatus Sink::DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool, int32_t* written) {
    *written = 0;
    // Only bytes already written can be replaced, and the sink never grows here: with 10 bytes
    // held, 2 at offset 8 fit and 3 are refused.
    if (offset < 0 || size_t(offset) + size_t(length) > bytes.size()) return WS_FATAL;
    bytes.replace(size_t(offset), size_t(length), data, size_t(length));
    *written = length;
    return WS_ACCEPTED;
}

// Batch bytes join the others in bytes and add to the batch count, but leave no entry in writes.
// The final flag does not change the answer.
WriteStatus Sink::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (!open) return WS_FATAL;
    if (length > 0) bytes.append(data, size_t(length));
    *written = length;
    m_batchByteCount += length;
    return WS_ACCEPTED;
}

PumpResult Pump(WriteStream* top, const std::string& input, const std::vector<size_t>& cuts, bool final) {
    PumpResult result;
    std::vector<size_t> ends(cuts);
    // The end of the input closes the last piece, so cuts may be empty. Empty input with final set
    // still makes one empty final write.
    if (ends.empty() || ends.back() != input.size()) ends.push_back(input.size());
    for (size_t k = 0; k < ends.size(); ++k) {
        const bool last = final && k + 1 == ends.size();
        for (;;) {
            // Counted from what was consumed, not from the previous cut, so leftovers are offered
            // again. With 10 bytes and a cut at 4, a chain that takes 3 and then nothing is next
            // offered the 7 bytes from offset 3. The cuts must ascend, or this subtraction wraps.
            const size_t available = ends[k] - result.consumed;
            if (available == 0 && !last) break;
            int32_t written = 0;
            WriteStatus s = top->Write(input.data() + result.consumed, int32_t(available), last, &written);
            // Added before the status is looked at, so the bytes taken by the write that stops the
            // pump are counted.
            result.consumed += size_t(written);
            if (s != WS_ACCEPTED) {
                result.status = s;
                return result;
            }
            // A chain that takes nothing gets more input before it is asked again. The final write
            // is made once, even if only part of it is taken; the status then stays -1 and
            // consumed shows how far it came.
            if (written == 0 || last) break;
        }
    }
    return result;
}

// A packet is an 8-byte header (1, type, 16-bit length, 32-bit channel, high bytes first) and then
// length bytes. 01 05 00 03 00 00 00 02 "abc" is type 5 on channel 2 with payload "abc", and at
// moves on by 11.
std::vector<Packet> ParsePackets(const std::string& bytes) {
    std::vector<Packet> out;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const uint8_t* h = b + at;
        const size_t length = size_t(h[2]) << 8 | h[3];
        // at never passes the end, so comparing the remainder with length cannot wrap.
        if (h[0] != 1 || bytes.size() - at - 8 < length) break;
        Packet p{h[1], uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7], 0, ""};
        size_t skip = 0;
        if (p.type == 6) {
            // The compression id is counted in length, so a type-6 packet of length 4 has an empty
            // payload and a shorter one ends the parse.
            if (length < 4) break;
            p.cds = uint32_t(h[8]) << 24 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 8 | h[11];
            skip = 4;
        }
        p.payload = bytes.substr(at + 8 + skip, length - skip);
        out.push_back(p);
        at += 8 + length;
    }
    return out;
}

// Channels are not compared, so the caller passes the packets of one channel. Types other than 5
// and 6 are skipped without ending a run. Data "a", data "b", B "x", data "c" become D "ab", B
// "x", D "c".
std::vector<std::pair<std::string, std::string>> Runs(const std::vector<Packet>& packets) {
    std::vector<std::pair<std::string, std::string>> runs;
    for (const Packet& p : packets) {
        if (p.type != 5 && p.type != 6) continue;
        const std::string kind = p.type == 5 ? "D" : p.cds == 1 ? "B" : p.cds == 2 ? "C" : "?";
        if (runs.empty() || runs.back().first != kind)
            runs.emplace_back(kind, p.payload);
        else
            runs.back().second += p.payload;
    }
    return runs;
}

namespace {
// Indexed by channel id, so both mail channel constants must be below 3. An unset slot and an id
// out of range both look up as null.
LayeredWriteStream* g_compressors[3] = {};
LayeredWriteStream* TestCompressor(uint32_t id) { return id < 3 ? g_compressors[id] : nullptr; }
}  // namespace

// The slots are filled before the source is installed, so no lookup can see them half set. Only
// one scope may live at a time, since a second would overwrite the pointers that the first has to
// delete.
CompressorScope::CompressorScope(LayeredWriteStream* b, LayeredWriteStream* c) {
    g_compressors[kMailChannelB] = b;
    g_compressors[kMailChannelC] = c;
    SetMailCompressorSource(TestCompressor);
}

CompressorScope::~CompressorScope() {
    // The source goes first so that no lookup can return a deleted compressor. Chains that already
    // hold one must be finished with it by now.
    SetMailCompressorSource(nullptr);
    // Taken by reference so that the slot itself is cleared; deleting a null slot does nothing.
    for (LayeredWriteStream*& c : g_compressors) {
        delete c;
        c = nullptr;
    }
}

std::vector<size_t> RandomCuts(size_t length, size_t maxPiece, std::mt19937* rng) {
    std::vector<size_t> cuts;
    // The inner max keeps the range valid when maxPiece is 0. Unlike the generator, this
    // distribution may differ between standard libraries, so a seed does not fix the cuts
    // everywhere.
    std::uniform_int_distribution<size_t> piece(1, std::max<size_t>(1, maxPiece));
    for (size_t at = piece(*rng); at < length; at += piece(*rng)) cuts.push_back(at);
    return cuts;
}

// n must be at least 1, as the loop would not advance with 0. Length 10 with n 4 gives cuts 4 and
// 8, which Pump turns into pieces of 4, 4 and 2; a cut equal to the length is left out.
std::vector<size_t> EvenCuts(size_t length, size_t n) {
    std::vector<size_t> cuts;
    for (size_t at = n; at < length; at += n) cuts.push_back(at);
    return cuts;
}

}  // namespace mailtest
