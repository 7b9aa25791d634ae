// imgrebuild: runs re-encoded image bodies through the client's rebuild
// streams and writes the files they produce.
//   imgrebuild jpeg|gif IN.body OUT [--chunk N]
//   imgrebuild --batch JOBS RESULTS
// --chunk N writes the body N bytes at a time (1: one byte per write, 0: whole).
// A batch file holds one job a line, "jpeg|gif CHUNK IN OUT"; RESULTS gets the
// final status of each job, one a line (one process for many images, which
// matters under Wine).
// Exit code: the final write's status (0 complete, 3 failed), 2 on usage errors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/images/ImageRebuild.h"

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

int Run(const std::string& kind, const char* in, const char* out, size_t chunk) {
    std::vector<uint8_t> body, file;
    if (!ReadFile(in, &body)) return 2;
    int status;
    if (kind == "jpeg") status = RebuildImage(ImageKind::kJpeg, body, chunk, &file);
    else if (kind == "gif") status = RebuildImage(ImageKind::kGif, body, chunk, &file);
    else return 2;
    FILE* o = std::fopen(out, "wb");
    if (!o) return 2;
    std::fwrite(file.data(), 1, file.size(), o);
    std::fclose(o);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--batch")) {
        FILE* jobs = std::fopen(argv[2], "r");
        FILE* results = std::fopen(argv[3], "w");
        if (!jobs || !results) return 2;
        char kind[16], in[1024], out[1024];
        unsigned long chunk;
        while (std::fscanf(jobs, "%15s %lu %1023s %1023s", kind, &chunk, in, out) == 4)
            std::fprintf(results, "%d\n", Run(kind, in, out, chunk));
        std::fclose(jobs);
        return std::fclose(results) == 0 ? 0 : 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: imgrebuild jpeg|gif IN.body OUT [--chunk N]\n"
                             "       imgrebuild --batch JOBS RESULTS\n");
        return 2;
    }
    size_t chunk = 0;
    if (argc >= 6 && !std::strcmp(argv[4], "--chunk")) chunk = static_cast<size_t>(std::atol(argv[5]));
    return Run(argv[1], argv[2], argv[3], chunk);
}
