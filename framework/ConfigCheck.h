// The component configuration: lines of "key=value" fields separated by ",",
// "#" comment lines, a plain "+"/"-" update merged into it, and the check of the
// listed files that makes the load list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The fields of one configuration line.
struct ConfigLine {
    std::string text;
    std::string name, type, need, version, idname;
    uint32_t size = 0;
    // The checksum as 32 bits, written signed or unsigned in decimal; 0 when not
    // given. A value outside both ranges, or one that is no decimal number, can
    // match no file.
    uint32_t crc = 0;
    bool crcInvalid = false;
    bool hasName = false, hasIdname = false, hasVersion = false;
};
ConfigLine ParseConfigLine(const std::string& text);

// Lines separated by CR or LF, empty ones dropped.
std::vector<std::string> SplitConfigLines(const std::string& text);

// The configuration without its comments, "-" lines of the update removing every
// line they match, "+" lines replacing the first line they match or appended;
// each line followed by "\r\n". Two lines match when their "name=" and "idname="
// values are equal ignoring case (a line without "name=" uses its first field).
std::string MergeConfigurationText(const std::string& configuration, const std::string& update);

// Results of CExecutive::CheckConfiguration.
enum ConfigResult : uint32_t { kConfigOk = 0, kConfigUnreadable = 1, kConfigErrors = 73 };
