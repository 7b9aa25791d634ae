// The "clienterror" record that the framework's components submit through
// ILogger::SubmitErrorRecord: one "data" element whose index attribute holds the
// placeholder the XUPL request numbers.
#pragma once

#include <cstdint>

struct ErrorHelper;

struct ClientErrorFields {
    int64_t timestamp = 0;
    int64_t usrnum = 0;
    const char* usrid = nullptr;
    const char* usrdm = nullptr;
    int64_t sesnid = 0;
    const char* cver = nullptr;
    const char* k4ver = nullptr;
    const char* k4aver = nullptr;
    const char* k4atype = nullptr;
    const char* globalid = nullptr;
    const char* url = nullptr;
    const char* errmsg = nullptr;
    int32_t errnum = 0;
    const char* ip = nullptr;
    const char* accelserv = nullptr;
    const char* transcode = nullptr;   // at most 4 characters; "None" when null
    int32_t port = 0;
    int32_t retcode = 0;
};

// Texts escaped for XML (a null text becomes "No Data"); the length counts the
// terminating zero. False (and *out null) when out is null or memory runs out.
bool BuildClientErrorRecord(const ClientErrorFields& fields, ErrorHelper** out);
