// Loads the property store from the folder given (the Linux-side driver enciphered
// its "prop.enc"), prints the property "frompython", adds properties and saves the
// store back, for the driver to decipher with a cipher we did not write. The
// machine key comes from drive C:, whose serial (of the test prefix) the
// program prints when asked.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Shared/DataFolder.h"
#include "framework/Executive.h"
#include "framework/PropertiesManager.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (!SetCurrentDirectoryA("C:\\")) return 3;
    // Only the test prefix's serial: the driver makes the same key from it.
    DWORD serial = 0;
    if (!GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 3;
    if (argc > 2) {
        printf("serial=%08lx\n", serial);
        return 0;
    }
    CK4Executive exec(GetModuleHandleA(nullptr), "", (GetModuleFolder() + "\\appres.dll").c_str());
    ComponentEntry entry{};
    CRComObjectNoRef<CPropertiesManager> pm;
    pm.SetFolder(std::string(argv[1]) + "\\");
    if (pm.Initialize(&exec, &entry) != 0) return 4;
    uint32_t loaded = pm.Load();
    char* value = nullptr;
    if (pm.GetString(nullptr, "frompython", &value)) {
        printf("load=%u frompython=[%s]\n", loaded, value);
        pm.Free(nullptr, value);
    } else {
        printf("load=%u frompython missing\n", loaded);
    }
    pm.PutString(nullptr, "usrid", "abc");
    pm.PutUInt(nullptr, "big", 4000000000u);
    pm.PutString(nullptr, "tricky", "a<b>&]]>c");
    uint32_t saved = pm.Save();
    printf("saved=%u\n", saved);
    fflush(stdout);
    pm.Shutdown(0);
    return saved == 1 ? 0 : 5;
}
