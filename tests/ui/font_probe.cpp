// Tells which fonts a program of the prefix sees:
//   font_probe.exe FACE...
// prints one line "family NAME" for each family the system enumerates, then for
// each FACE asked "face FACE|CHOSEN|FILE": the face a font made with that name
// (at the weight the name asks, bold when it ends in " Bold") really gets, and
// the file that face comes from.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Not in the SDK's headers; gdi32 exports them (the file behind a selected font).
struct FontRealizationInfo {
    DWORD size;
    DWORD flags;
    DWORD cacheNumber;
    DWORD instanceId;
    DWORD unknown;
    WORD faceIndex;
    WORD simulations;
};
struct FontFileInfo {
    FILETIME writeTime;
    LARGE_INTEGER size;
    WCHAR path[MAX_PATH];
};
using GetFontRealizationInfoFn = BOOL(WINAPI*)(HDC, FontRealizationInfo*);
using GetFontFileInfoFn = BOOL(WINAPI*)(DWORD, DWORD, FontFileInfo*, SIZE_T, SIZE_T*);

std::string Utf8(const WCHAR* text) {
    char out[MAX_PATH * 4] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
    return out;
}

int CALLBACK AddFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM families) {
    reinterpret_cast<std::set<std::string>*>(families)->insert(Utf8(font->lfFaceName));
    return 1;
}

std::string FileOf(HDC dc) {
    HMODULE gdi = GetModuleHandleA("gdi32.dll");
    auto realization = reinterpret_cast<GetFontRealizationInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(gdi, "GetFontRealizationInfo")));
    auto fileInfo =
        reinterpret_cast<GetFontFileInfoFn>(reinterpret_cast<void*>(GetProcAddress(gdi, "GetFontFileInfo")));
    if (!realization || !fileInfo) return "?";
    FontRealizationInfo info{};
    info.size = sizeof info;
    FontFileInfo file{};
    SIZE_T needed = 0;
    if (!realization(dc, &info) || !fileInfo(info.instanceId, 0, &file, sizeof file, &needed)) return "?";
    return Utf8(file.path);
}

}  // namespace

int main(int argc, char** argv) {
    HDC dc = GetDC(nullptr);
    std::set<std::string> families;
    LOGFONTW all{};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &all, AddFamily, reinterpret_cast<LPARAM>(&families), 0);
    for (const std::string& family : families) std::printf("family %s\n", family.c_str());

    for (int i = 1; i < argc; ++i) {
        const std::string face = argv[i];
        const bool bold = face.size() > 5 && face.compare(face.size() - 5, 5, " Bold") == 0;
        HFONT font = CreateFontA(-11, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                 OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, VARIABLE_PITCH | FF_SWISS,
                                 face.c_str());
        HGDIOBJ old = SelectObject(dc, font);
        char chosen[LF_FACESIZE] = {};
        GetTextFaceA(dc, sizeof chosen, chosen);
        std::printf("face %s|%s|%s\n", face.c_str(), chosen, FileOf(dc).c_str());
        SelectObject(dc, old);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, dc);
    std::fflush(stdout);
    return 0;
}
