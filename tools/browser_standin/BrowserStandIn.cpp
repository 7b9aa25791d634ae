// Stand-in browser: records how it was started, for tests of the code that
// launches browsers. Writes its command line and then each parsed argument,
// one per line, to the file named by ACC_BROWSER_RECORD, then sets the named
// event ACC_BROWSER_DONE when that variable is present.
#include <windows.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    char path[MAX_PATH] = {};
    if (!GetEnvironmentVariableA("ACC_BROWSER_RECORD", path, sizeof path)) return 2;
    FILE* f = fopen(path, "wb");
    if (!f) return 3;
    fprintf(f, "%s\n", GetCommandLineA());
    for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    fclose(f);
    char event[MAX_PATH] = {};
    if (GetEnvironmentVariableA("ACC_BROWSER_DONE", event, sizeof event)) {
        HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
        if (done) {
            SetEvent(done);
            CloseHandle(done);
        }
    }
    return 0;
}
