// Stand-in for the e-mail interceptor's installer "instlsp.exe" (test use only).
// The real one installs (-s) or removes (-u) a Winsock layered service provider;
// the client relies only on its command line and exit code. This one appends its
// arguments as one line to "instlsp.args" beside itself, then waits and exits as
// the side file "instlsp.cfg" beside itself says:
//
//   exit 2
//   delay 10000
//
// (exit code, default 0; delay in milliseconds, default 0).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string full(path);
    return full.substr(0, full.rfind('\\') + 1);
}

// The command line after the program's own (possibly quoted) name.
const char* Arguments() {
    const char* line = GetCommandLineA();
    if (*line == '"') {
        const char* end = strchr(line + 1, '"');
        return end ? end + 1 : "";
    }
    const char* blank = strchr(line, ' ');
    return blank ? blank : "";
}

}  // namespace

int main() {
    std::string folder = OwnFolder();
    if (FILE* record = fopen((folder + "instlsp.args").c_str(), "ab")) {
        fprintf(record, "%s\n", Arguments());
        fclose(record);
    }
    int exitCode = 0;
    unsigned long delay = 0;
    if (FILE* config = fopen((folder + "instlsp.cfg").c_str(), "rb")) {
        char key[16];
        long value;
        while (fscanf(config, "%15s %ld", key, &value) == 2) {
            if (strcmp(key, "exit") == 0) exitCode = int(value);
            if (strcmp(key, "delay") == 0 && value > 0) delay = unsigned(value);
        }
        fclose(config);
    }
    if (delay) Sleep(delay);
    return exitCode;
}
