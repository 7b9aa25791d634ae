// The launcher's hand-over: its shared block (1180 bytes, little-endian) and the
// command line that names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const uint32_t kLauncherBlockSize = 1180;
const uint32_t kLauncherBlockMagic = 0x01137239;

enum LauncherFlag : uint32_t {
    kLauncherKernelLog = 0x1,
    kLauncherDebugSession = 0x4,       // always set by the executive
    kLauncherDebugSessionMode2 = 0x8,
    kLauncherCrashTest = 0x40,
};
// The software exception that the crash test request raises; nothing catches it.
const uint32_t kLauncherCrashTestCode = 0xE0000040;

#pragma pack(push, 1)
struct LauncherBlock {
    uint32_t size;
    uint32_t magic;
    uint32_t reserved1;
    uint32_t processId;
    uint8_t reserved2[8];
    uint32_t flags;
    char title[128];
    char properties[1024];   // "name=value;" pairs
};
#pragma pack(pop)
static_assert(sizeof(LauncherBlock) == kLauncherBlockSize, "the block's size is fixed");
static_assert(offsetof(LauncherBlock, flags) == 24 && offsetof(LauncherBlock, title) == 28 &&
                  offsetof(LauncherBlock, properties) == 156,
              "the block's layout is fixed");

// A character field of the block as text: up to its first NUL, at most the field's size
// (the launcher may fill a field to its end).
inline std::string BlockText(const char* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n]) ++n;
    return std::string(field, n);
}

// The command line's tokens: split at "|", empty tokens skipped.
std::string LauncherToken(const std::string& commandLine, int index);

// The launcher's "name=value;" pairs, in order; a pair whose value holds "(null)" is
// skipped. The text need not end with ";". Names come as the store keeps them
// (StoredPropertyName): a user id's other bytes as "_" and two hexadecimal digits.
struct LauncherProperty {
    std::string name, value;
};
std::vector<LauncherProperty> ParseLauncherProperties(const std::string& text);
