#include "Prefetch/PrefetchRequest.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Prefetch/KTLClientCache.h"
#include "Prefetch/PrefetchLog.h"
#include "common/http/HTTPParserUtils.h"
#include "common/http/HttpText.h"
#include "Shared/UrlForLog.h"

namespace {

const char kSource[] = "Prefetch\\PrefetchRequest";

}  // namespace

bool CreatePrefetchRequest(const char* format, const char* url, char* out, int outSize) {
    if (!FillRequestTemplate(format, url, out, outSize)) return false;
    KTLClientCacheHandle handle = KTLClientCache::MakeHandle(url);
    if (!handle) {
        PREFETCH_LOG(4, kSource, "Failed to create Handle for: %s", UrlForLog(url, strlen(url)).c_str());
        return false;
    }
    if (KTLClientCache* cache = g_pClientCache) {
        if (char* modified = cache->GetHeaderEntry(&handle, "Last-Modified")) {
            // Repeated lines come joined by CR LF: only the first value is a date, and
            // a value with a control byte could add a line of the origin's choosing.
            const std::string date(modified, strcspn(modified, "\r\n"));
            const size_t used = strlen(out);
            const std::string line = "If-Modified-Since: " + date + "\r\n\r\n";
            // Without room, or without a clean date, the request simply goes unconditional.
            if (!date.empty() && !HasControlByte(date.data(), date.size()) && used >= 2 &&
                used - 2 + line.size() < static_cast<size_t>(outSize))
                memcpy(out + used - 2, line.c_str(), line.size() + 1);
            free(modified);
        }
    }
    delete handle;
    return true;
}
