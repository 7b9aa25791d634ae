// The interface of the built-in logger component "RCOM_log".
#pragma once

#include <cstdint>

#include "framework/RComObject.h"

struct ErrorHelper;

class ILogger : public IObject {
public:
    // One debug-log line; nothing when no debug session runs.
    virtual void Log(ComponentEntry* sender, const char* text, const char* argument) = 0;
    // One debug-log line naming the event's sender and id.
    virtual void LogEvent(ComponentEntry* sender, RComEvent* event) = 0;
    // Mode 1 opens the debug log; other modes do nothing.
    virtual void StartDebugSession(ComponentEntry* sender, uint32_t mode) = 0;
    // Hands a copy of the record to the error collector; 1 when posted.
    virtual uint32_t SubmitErrorRecord(ComponentEntry* sender, ErrorHelper* record) = 0;
    // Builds a "crashlog" record into a new ErrorHelper; true when built.
    virtual bool BuildCrashLogRecord(int64_t timestamp, int64_t usrnum, const char* usrid, const char* usrdm,
                                     int64_t sesnid, const char* cver, const char* globalid, const char* accelserv,
                                     const char* crashText, ErrorHelper** out) = 0;
};
