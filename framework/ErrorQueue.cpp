/*
 * Turns the queue of error records into file contents and back, and builds the upload request from
 * its front. Packing and unpacking mirror each other: a 4-byte length, then that many bytes of
 * text. The request reports through status and count how much of the queue it carries.
 */
#include "framework/ErrorQueue.h"

#include <cstdlib>
#include <cstring>

#include "Shared/Xml/XmlEscape.h"

std::vector<std::string> UnpackErrorRecords(const char* data, size_t length) {
    std::vector<std::string> records;
    size_t at = 0;
    // The position never passes length, so the unsigned difference cannot wrap; one to three
    // leftover bytes end the loop.
    while (data && length - at >= 4) {
        uint32_t size;
        memcpy(&size, data + at, 4);   // the file is this machine's own
        at += 4;
        if (size > length - at) break;
        records.emplace_back(data + at, size);
        at += size;
    }
    return records;
}

std::string PackErrorRecords(const std::deque<ErrorHelper*>& records) {
    std::string data;
    for (const ErrorHelper* record : records) {
        // A record without text is written as length 0, so it still comes back as an empty record.
        uint32_t length = record->Text() ? record->Length() : 0;
        data.append(reinterpret_cast<const char*>(&length), 4);
        data.append(record->Text() ? record->Text() : "", length);
    }
    return data;
}

XUPL_Helper::XUPL_Helper(int64_t userNumber, const char* globalId, const std::deque<ErrorHelper*>& records,
                         uint32_t* status, uint32_t* count) {
    if (status) *status = kBuilding;
    SetCode("XUPL");
    char* escaped = nullptr;
    XmlEscapeValue(globalId, &escaped);
    std::string head = "<?xml version=\"1.0\" ?><requests><usrnum>" + std::to_string(userNumber) +
                       "</usrnum><globalid>" + (escaped ? escaped : "") +
                       "</globalid><request transcode=\"XUPL\" id=\"0\"><header/><body len=\"";
    free(escaped);

    // The records that fit, each with its position in place of its placeholder.
    std::string list;
    size_t taken = 0;
    for (ErrorHelper* record : records) {
        std::string text(record->Text() ? record->Text() : "", strnlen(record->Text() ? record->Text() : "",
                                                                      record->Length()));
        // The first record that does not fit ends the list, even if a shorter one follows, so
        // count always describes a run from the front of the queue.
        if (text.size() + head.size() + list.size() + 20 >= kRecordLimit) break;
        // The third record taken gets "2"; a record without the placeholder goes in unchanged.
        size_t at = text.find("%d");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(taken));
        list += text;
        ++taken;
    }
    // The count is what this request carries, not what is queued.
    std::string request = head + std::to_string(taken) + "\">" + list + "</body></request></requests>\r\n";
    char* block = static_cast<char*>(malloc(request.size() + 1));
    if (block) memcpy(block, request.c_str(), request.size() + 1);
    TakeRequest(block);
    if (count) *count = uint32_t(taken);
    if (status) *status = taken == records.size() ? kAllRecords : kListCut;
}

