// The plain contents of the error queue file "xupl.dat": the records it gives are
// written back as the same file, and the XUPL request built from them stays within
// the request's size and counts what it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "framework/ErrorQueue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::vector<std::string> texts = UnpackErrorRecords(bytes, size);
    std::deque<ErrorHelper*> records;
    for (std::string& text : texts) {
        ErrorHelper* record = new ErrorHelper;
        record->Assign(&text[0], uint32_t(text.size()), true);
        records.push_back(record);
    }
    std::string file = PackErrorRecords(records);
    if (UnpackErrorRecords(file.data(), file.size()) != texts) std::abort();

    uint32_t status = 0, count = 0;
    XUPL_Helper request(-1, "g", records, &status, &count);
    char* code = nullptr;
    char* text = nullptr;
    if (request.GetRequest(&code, &text) != 2 || strcmp(code, "XUPL") != 0) std::abort();
    if (count > records.size() || (status == XUPL_Helper::kAllRecords) != (count == records.size())) std::abort();
    if (strlen(text) > XUPL_Helper::kMaxRequest) std::abort();
    for (ErrorHelper* record : records) delete record;
    return 0;
}
