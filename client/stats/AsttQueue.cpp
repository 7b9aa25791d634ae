/*
 * Converts the waiting requests between a list of texts and a flat run of fixed-size slots, and
 * bounds the list when a request is added.
 */
#include "client/stats/AsttQueue.h"

#include <algorithm>
#include <cstring>

#include "client/stats/AsttRequest.h"

std::vector<std::string> UnpackAsttQueue(const char* data, size_t length) {
    std::vector<std::string> out;
    for (size_t at = 0; data && at < length; at += kAsttRequestBufferSize) {
        // The last slot may be short when the length is no multiple of 4096.
        size_t slot = length - at < kAsttRequestBufferSize ? length - at : kAsttRequestBufferSize;
        const void* end = std::memchr(data + at, '\0', slot);
        // A slot without its zero is damaged: the text is what a request buffer holds.
        size_t n = end ? size_t(static_cast<const char*>(end) - (data + at)) : std::min(slot, kAsttRequestBufferSize - 1);
        // A slot that starts with a zero yields no entry.
        if (n) out.emplace_back(data + at, n);
    }
    return out;
}

std::string PackAsttQueue(const std::vector<std::string>& requests) {
    std::string out;
    for (const std::string& text : requests) {
        // Cutting to 4095 leaves room for the terminating zero that unpacking looks for.
        std::string slot = text.substr(0, kAsttRequestBufferSize - 1);
        slot.resize(kAsttRequestBufferSize, '\0');
        out += slot;
    }
    return out;
}

bool PushAsttQueue(std::vector<std::string>& requests, const std::string& text) {
    requests.push_back(text);
    if (requests.size() <= kAsttQueueLimit) return false;
    // With 65 entries this removes the first one.
    requests.erase(requests.begin(), requests.end() - kAsttQueueLimit);
    return true;
}
