// imgrebuild: runs a re-encoded image body through the client's rebuild
// stream and writes the file it produces.
//   imgrebuild jpeg|gif IN.body OUT [--chunk N]
// --chunk N writes the body N bytes at a time (1: one byte per write).
// Exit code: the final write's status (0 complete, 3 failed), 2 on usage errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/images/ImageRebuild.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: imgrebuild jpeg|gif IN.body OUT [--chunk N]\n");
        return 2;
    }
    const std::string kind = argv[1];
    size_t chunk = 0;
    if (argc >= 6 && !std::strcmp(argv[4], "--chunk")) chunk = static_cast<size_t>(std::atol(argv[5]));
    FILE* f = std::fopen(argv[2], "rb");
    if (!f) return 2;
    std::vector<uint8_t> body;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) body.insert(body.end(), buf, buf + n);
    std::fclose(f);
    std::vector<uint8_t> out;
    int status;
    if (kind == "jpeg") status = RebuildImage(ImageKind::kJpeg, body, chunk, &out);
    else if (kind == "gif") status = RebuildImage(ImageKind::kGif, body, chunk, &out);
    else return 2;
    FILE* o = std::fopen(argv[3], "wb");
    if (!o) return 2;
    std::fwrite(out.data(), 1, out.size(), o);
    std::fclose(o);
    return status;
}
