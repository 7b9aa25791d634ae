// The two forms of a benchmark program: the full one (scripts/bench NAME) and, with
// --quick, the short one the suite runs to show that the benchmark still runs end to end.
#pragma once

#include <cstring>

// True when --quick is among the arguments, which it then leaves.
inline bool TakeQuickFlag(int* argc, char** argv) {
    bool quick = false;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    return quick;
}
