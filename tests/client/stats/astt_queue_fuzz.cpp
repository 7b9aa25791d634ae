// The plain contents of the statistics queue "astt.dat": the requests it gives are
// written back as the same file, stay within the limit when one more is queued,
// and each goes out as the request text it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/stats/AsttHelper.h"
#include "client/stats/AsttQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> queue = UnpackAsttQueue(reinterpret_cast<const char*>(data), size);
    std::string file = PackAsttQueue(queue);
    if (file.size() != queue.size() * kAsttRequestBufferSize || UnpackAsttQueue(file.data(), file.size()) != queue)
        std::abort();
    for (const std::string& text : queue) {
        if (text.empty() || text.size() >= kAsttRequestBufferSize || text.find('\0') != std::string::npos) std::abort();
        ASTT_Helper request;
        char* code = nullptr;
        char* sent = nullptr;
        if (!request.SetText(text) || request.GetRequest(&code, &sent) != 2 || sent != text) std::abort();
    }
    size_t before = queue.size();
    bool dropped = PushAsttQueue(queue, "<request/>");
    if (queue.size() > kAsttQueueLimit || dropped != (before + 1 > kAsttQueueLimit)) std::abort();
    return 0;
}
