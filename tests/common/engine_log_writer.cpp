// Writes engine log lines for check_engine_log.py, which reads them back with its own
// cipher. Usage: engine_log_writer MODE FOLDER USER [LEVEL]
//   lines   one line before the key, then lines of several levels and a long one
//   levels  one line of each level 0..6 at the configured LEVEL
//   one     a single line (the driver prepares the file around it)
// Prints "pid=N" so the driver can check the prefix.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/core/LogRouter.h"
#include "common/log/LogFileEncryptor.h"
#include "common/log/LogFileWriter.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string mode = argv[1], path = std::string(argv[2]) + "\\dwl.lg";
    const char* user = argv[3];
    int level = argc > 4 ? std::atoi(argv[4]) : 0;
    LogRouter* log = LogRouter::GetInstance();
    std::printf("pid=%lu\n", GetCurrentProcessId());

    InstallEngineLogWriters(mode == "levels" ? level : 0, path);
    if (mode == "lines") {
        log->Log(kLogError, "logtest", 10, "before the key");
        if (!DeriveLogFileKey(user)) return 3;
        log->Log(kLogTrace, "logtest", 11, "trace %d", 0);
        log->Log(kLogError, "logtest", 12, "text with %s and %d", "words", 42);
        std::string longMessage(3000, 'x');
        for (size_t i = 0; i < longMessage.size(); i += 100) longMessage[i] = char('A' + (i / 100) % 26);
        log->Log(kLogOutOfMemory, "C:\\src\\common\\proxy.cpp", 13, "%s", longMessage.c_str());
    } else if (mode == "levels") {
        if (!DeriveLogFileKey(user)) return 3;
        for (int l : {0, 1, 2, 3, 4, 6}) log->Log(l, "logtest", 20 + l, "level %d", l);
    } else if (mode == "one") {
        if (!DeriveLogFileKey(user)) return 3;
        log->Log(kLogError, "logtest", 30, "the one line");
    } else {
        return 2;
    }
    log->DeleteAllWriters();
    return 0;
}
