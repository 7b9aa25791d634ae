// Prints the system's canonical form of a URL (InternetCanonicalizeUrlA with no
// flags), for the Linux-side checks that escape it on their own.
#include <windows.h>
#include <wininet.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: canonical_url URL\n");
        return 2;
    }
    static char canonical[16384];
    DWORD size = sizeof canonical;
    if (!InternetCanonicalizeUrlA(argv[1], canonical, &size, 0)) {
        fprintf(stderr, "InternetCanonicalizeUrlA failed: %lu\n", GetLastError());
        return 1;
    }
    fwrite(canonical, 1, size, stdout);
    return 0;
}
