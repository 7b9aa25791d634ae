// Runs scripted exchanges through the accelerated proxy and its fake tunnel and
// writes what outside tools check: the compressed channel-A stream of a
// deflate tunnel (for Python's zlib), the bytes a browser receives for
// "No Compress" images (for h11, djpeg and PIL), and for responses of one URL
// coded elsewhere (by the stand-in server), one after another with the object
// store kept between them.
//
//   accel_capture JOBS RESULTS
// JOBS lines: "deflate OUT" | "jpeg BODY OUT" | "gif BODY OUT" | "series FOLDER NAME...";
// RESULTS gets one status per job (0 done, 1 failed).
//
// A series reads, for each NAME in turn, the server's whole response "NAME.response"
// from FOLDER; it writes the bytes the browser got, "NAME.http", and the store's
// copy of the URL's object afterwards, "NAME.stored".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AccelRig.h"
#include "common/core/TransientMemory.h"
#include "content/objstore/ObjectStore.h"
#include "support/TestSupport.h"

using namespace acceltest;

namespace {

std::string Get(const std::string& host, const std::string& path) {
    return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

bool DeflateJob(const std::string& out) {
    AccelRig rig(ChannelACodec::kDeflate, 3);
    AccelRig::Client* second = rig.AddClient(4);
    std::string form;
    for (int i = 0; form.size() < 500; ++i) form += "field" + std::to_string(i) + "=value&";
    form.resize(500);
    rig.Browse(Get("deflate.example", "/one.html") +
               "POST http://deflate.example/two.cgi HTTP/1.1\r\nHost: deflate.example\r\nContent-Length: 500\r\n\r\n" +
               form);
    second->browser->inbound += Get("deflate.example", "/three.gif");
    if (!rig.RunUntil([&] { return rig.server.requests.size() == 3; })) return false;
    return !rig.server.channelABroken && TestSupport::WriteFileBytes(out, rig.server.channelACompressed);
}

bool ImageJob(bool jpeg, const std::string& bodyFile, const std::string& out) {
    const std::string body = TestSupport::ReadFileBytes(bodyFile);
    if (body.empty()) return false;
    AccelRig rig;
    const std::string headers = jpeg ? "X-RQ-1.0: No Compress\r\nContent-Type: image/jpeg\r\nX-JpegEncoder: 1\r\n"
                                     : "X-RQ-1.0: No Compress\r\nContent-Type: image/gif\r\nX-GifEncoder: 1\r\n";
    rig.server.Script(rig.channel, {ChunkedResponse(headers, body, 3000), 4096});
    rig.Browse(Get("img.example", jpeg ? "/picture.jpg" : "/picture.gif"));
    if (!rig.RunUntil([&] {
            auto r = rig.Responses();
            return r.size() == 1 && r[0].complete;
        }))
        return false;
    return TestSupport::WriteFileBytes(out, rig.Received());
}

// The store's copy of the URL's object, as the proxy finds it; empty when none.
std::string StoredObject(const std::string& url) {
    const std::string ext = url.substr(url.rfind('.') + 1);
    char* name = nullptr;
    uint64_t stamp = 0;
    LinearBuffer* found =
        ObjectStore::GetInstance()->Lookup(url.data(), int(url.size()), ext.data(), int(ext.size()), &name, &stamp);
    TransientString::Free(name);
    std::string out;
    if (found) {
        const char* p = nullptr;
        int32_t n = 0;
        found->Peek(&p, &n);
        out.assign(p, size_t(n));
        delete found;
    }
    return out;
}

bool SeriesJob(const std::string& folder, const std::vector<std::string>& names) {
    TransientString::Initialize();
    if (!TransientHeap::GetInstance()) TransientHeap::CreateInstance();
    if (!ObjectStore::OpenAtStart((folder + "\\dwl.db").c_str(), 4096)) return false;
    const std::string url = "http://series.example/page.html";
    bool ok = !names.empty();
    for (const std::string& name : names) {
        const std::string response = TestSupport::ReadFileBytes(folder + "\\" + name + ".response");
        AccelRig rig;
        rig.server.Script(rig.channel, {response, 1500});
        rig.Browse(Get("series.example", "/page.html"));
        const bool done = rig.RunUntil([&] {
            auto r = rig.Responses();
            return r.size() == 1 && r[0].complete;
        });
        ok = done && TestSupport::WriteFileBytes(folder + "\\" + name + ".http", rig.Received()) &&
             TestSupport::WriteFileBytes(folder + "\\" + name + ".stored", StoredObject(url)) && ok;
        if (!ok) break;
    }
    ObjectStore::Shutdown();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: accel_capture JOBS RESULTS\n");
        return 2;
    }
    std::ifstream jobs(argv[1]);
    std::ofstream results(argv[2]);
    std::string line;
    while (std::getline(jobs, line)) {
        std::istringstream words(line);
        std::string kind, a, b;
        words >> kind >> a;
        bool ok = false;
        if (kind == "series") {
            std::vector<std::string> names;
            while (words >> b) names.push_back(b);
            ok = SeriesJob(a, names);
        } else {
            words >> b;
            if (kind == "deflate") ok = DeflateJob(a);
            else if (kind == "jpeg" || kind == "gif") ok = ImageJob(kind == "jpeg", a, b);
        }
        results << (ok ? 0 : 1) << "\n";
    }
    return 0;
}
